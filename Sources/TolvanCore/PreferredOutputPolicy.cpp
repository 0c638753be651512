#include "TolvanCore/PreferredOutputPolicy.hpp"

namespace tolvan {

std::optional<std::string> PreferredOutputPolicy::pick(const std::optional<std::string>& sessionUID,
                                                       const std::set<std::string>& availableUIDs,
                                                       const std::vector<std::string>& preferredUIDs)
{
    if (sessionUID && availableUIDs.count(*sessionUID) != 0) return std::nullopt;
    for (const auto& uid : preferredUIDs)
        if (availableUIDs.count(uid) != 0) return uid;
    return std::nullopt;
}

} // namespace tolvan
