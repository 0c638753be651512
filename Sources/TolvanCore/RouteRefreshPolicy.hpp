#pragma once

namespace tolvan {

struct TapRouteIdentity;

struct RouteRefreshPolicy {
    // Whether a tap must be rebuilt: forced, its I/O stopped, its processes
    // changed, or the route it is bound to is not the wanted one.
    static bool requiresRefresh(const TapRouteIdentity& bound, const TapRouteIdentity& desired, bool ioAlive,
                                bool processGroupChanged, bool forced);
};

} // namespace tolvan
