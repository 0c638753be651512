#include "TolvanCore/FollowMePolicy.hpp"

namespace tolvan {

std::optional<std::string> FollowMePolicy::hero(const std::optional<std::string>& frontmost,
                                                const std::set<std::string>& audible,
                                                const std::optional<std::string>& held,
                                                const std::function<bool(const std::string&)>& mayCapture)
{
    if (frontmost && mayCapture && mayCapture(*frontmost) && audible.count(*frontmost) != 0) return frontmost;
    if (held && audible.count(*held) != 0) return held;
    return std::nullopt;
}

} // namespace tolvan
