#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>

namespace tolvan {

// The foreground application that Follow-Me keeps at full level (the hero).
struct FollowMePolicy {
    // The frontmost application when it is audible and may be captured;
    // otherwise the hero held from before while it is still audible;
    // otherwise nothing. The held hero is not tested with `mayCapture`.
    static std::optional<std::string> hero(const std::optional<std::string>& frontmost,
                                           const std::set<std::string>& audible,
                                           const std::optional<std::string>& held,
                                           const std::function<bool(const std::string&)>& mayCapture);
};

} // namespace tolvan
