#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tolvan {

// The first available output of the user's preferred order, unless the
// output chosen for this session is still there.
struct PreferredOutputPolicy {
    static std::optional<std::string> pick(const std::optional<std::string>& sessionUID,
                                           const std::set<std::string>& availableUIDs,
                                           const std::vector<std::string>& preferredUIDs);
};

} // namespace tolvan
