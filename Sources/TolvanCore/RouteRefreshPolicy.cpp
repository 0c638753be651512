#include "TolvanCore/RouteRefreshPolicy.hpp"

#include "TolvanCore/TapRouteIdentity.hpp"

namespace tolvan {

bool RouteRefreshPolicy::requiresRefresh(const TapRouteIdentity& bound, const TapRouteIdentity& desired, bool ioAlive,
                                         bool processGroupChanged, bool forced)
{
    if (forced) return true;
    if (!ioAlive) return true;
    if (processGroupChanged) return true;
    if (bound.sourceUID != desired.sourceUID) return true;
    return bound.targetUID != desired.targetUID;
}

} // namespace tolvan
