// Where each application plays (see the header).

#include "TolvanCore/EngagementEngineRoutes.hpp"

#include "TolvanCore/EngagementEngineDetail.hpp"

#include <cmath>
#include <utility>

namespace tolvan {

namespace {

using engagement::contains;

std::string routeIn(const TolvanConfig& config, const std::string& bundleID)
{
    if (contains(config.hiddenAppIDs, bundleID)) return "";
    for (const WorkspaceLane& lane : config.lanes) {
        if (lane.locked && lane.appBundleID == bundleID) return lane.deviceUID;
    }
    for (const AppAudioState& app : config.apps) {
        if (app.id == bundleID) return app.redirectUID;
    }
    return "";
}

} // namespace

double EngagementEngineRoutes::effectiveVolumeOn(const AppAudioState& state, const std::string& defaultOutputUID)
{
    const std::string& route = state.redirectUID.empty() ? defaultOutputUID : state.redirectUID;
    const auto it = state.volumePerDevice.find(route);
    return it == state.volumePerDevice.end() ? state.volume : it->second;
}

double EngagementEngineRoutes::effectiveVolume(const AppAudioState& state) const
{
    std::lock_guard guard(engineLock_);
    return effectiveVolumeOn(state, defaultOutputUID_);
}

std::shared_ptr<const TolvanConfig> EngagementEngineRoutes::inForce() const
{
    std::lock_guard guard(engineLock_);
    return port_.configLocked();
}

std::vector<std::string> EngagementEngineRoutes::defaultOutputChanged(const std::string& uid, bool reconcile)
{
    // The lock covers the swap of the UID and the configuration it is
    // compared under; the comparison itself runs on that immutable
    // configuration after it.
    std::string previous = uid;
    std::shared_ptr<const TolvanConfig> config;
    {
        std::lock_guard guard(engineLock_);
        config = port_.configLocked();
        std::swap(defaultOutputUID_, previous);
    }
    std::vector<std::string> changed;
    for (const AppAudioState& app : config->apps) {
        const double before = effectiveVolumeOn(app, previous);
        if (std::fabs(effectiveVolumeOn(app, uid) - before) > 0.0001) changed.push_back(app.id);
    }
    if (reconcile) port_.requestReconcile();
    return changed;
}

std::string EngagementEngineRoutes::routeFor(const std::string& bundleID) const
{
    const auto config = inForce();
    std::string route = routeIn(*config, bundleID);
    if (route.empty() && !contains(config->hiddenAppIDs, bundleID)) route = port_.playingOutputOf(bundleID);
    return route;
}

std::vector<std::string> EngagementEngineRoutes::bundleIDsUsingDefaultOutput(
    const std::function<bool(const std::string& uid)>& deviceExists) const
{
    const auto config = inForce();
    std::vector<std::string> out;
    for (const std::string& id : port_.engagedBundleIDs()) {
        const std::string route = routeIn(*config, id);
        if (route.empty() || !deviceExists(route)) out.push_back(id);
    }
    return out;
}

std::string EngagementEngineRoutes::validateRedirect(const std::string& bundleID, const std::string& requestedUID)
{
    const auto config = inForce();
    for (const WorkspaceLane& lane : config->lanes) {
        if (!lane.locked || lane.deviceUID != requestedUID) continue;
        if (contains(config->hiddenAppIDs, lane.appBundleID) || lane.appBundleID == bundleID) continue;
        port_.log("lane-protect", bundleID + " kept out of locked lane on " + requestedUID);
        const auto record = config->app(bundleID);
        return record ? record->redirectUID : "";
    }
    return requestedUID;
}

std::vector<std::string> EngagementEngineRoutes::deviceReconnected(const std::string& uid) const
{
    const auto config = inForce();
    std::vector<std::string> out;
    for (const WorkspaceLane& lane : config->lanes) {
        if (lane.locked && lane.deviceUID == uid && !contains(config->hiddenAppIDs, lane.appBundleID)) {
            out.push_back(lane.appBundleID);
        }
    }
    return out;
}

} // namespace tolvan

