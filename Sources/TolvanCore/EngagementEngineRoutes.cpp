// Where each application plays, and what a change of the default output
// or a device coming back changes.

#include "TolvanCore/EngagementEngine.hpp"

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

// ---- Routes and default output -----------------------------------------------

double EngagementEngine::effectiveVolumeOn(const AppAudioState& state, const std::string& defaultOutputUID)
{
    const std::string& route = state.redirectUID.empty() ? defaultOutputUID : state.redirectUID;
    const auto it = state.volumePerDevice.find(route);
    return it == state.volumePerDevice.end() ? state.volume : it->second;
}

double EngagementEngine::effectiveVolume(const AppAudioState& state) const
{
    std::lock_guard guard(lock_);
    return effectiveVolumeOn(state, currentDefaultOutputUID_);
}

std::vector<std::string> EngagementEngine::defaultOutputChanged(const std::string& uid, bool reconcile)
{
    // The lock covers the swap of the UID and the configuration it is
    // compared under; the comparison itself runs on that immutable
    // configuration after it.
    std::string previous = uid;
    ConfigPtr config;
    {
        std::lock_guard guard(lock_);
        config = config_;
        std::swap(currentDefaultOutputUID_, previous);
    }
    std::vector<std::string> changed;
    for (const AppAudioState& app : config->apps) {
        const double before = effectiveVolumeOn(app, previous);
        if (std::fabs(effectiveVolumeOn(app, uid) - before) > 0.0001) changed.push_back(app.id);
    }
    if (reconcile) requestReconcile();
    return changed;
}

std::string EngagementEngine::routeFor(const std::string& bundleID) const
{
    ConfigPtr config;
    {
        std::lock_guard guard(lock_);
        config = config_;
    }
    std::string route = routeIn(*config, bundleID);
    if (route.empty() && playingOutput && !contains(config->hiddenAppIDs, bundleID)) route = playingOutput(bundleID);
    return route;
}

std::vector<std::string> EngagementEngine::bundleIDsUsingDefaultOutput(
    const std::function<bool(const std::string& uid)>& deviceExists) const
{
    ConfigPtr config;
    {
        std::lock_guard guard(lock_);
        config = config_;
    }
    std::vector<std::string> out;
    for (const std::string& id : engagedBundleIDs()) {
        const std::string route = routeIn(*config, id);
        if (route.empty() || !deviceExists(route)) out.push_back(id);
    }
    return out;
}

std::string EngagementEngine::validateRedirect(const std::string& bundleID, const std::string& requestedUID)
{
    ConfigPtr config;
    {
        std::lock_guard guard(lock_);
        config = config_;
    }
    for (const WorkspaceLane& lane : config->lanes) {
        if (!lane.locked || lane.deviceUID != requestedUID) continue;
        if (contains(config->hiddenAppIDs, lane.appBundleID) || lane.appBundleID == bundleID) continue;
        log("lane-protect", bundleID + " kept out of locked lane on " + requestedUID);
        const auto record = config->app(bundleID);
        return record ? record->redirectUID : "";
    }
    return requestedUID;
}

std::vector<std::string> EngagementEngine::deviceReconnected(const std::string& uid) const
{
    ConfigPtr config;
    {
        std::lock_guard guard(lock_);
        config = config_;
    }
    std::vector<std::string> out;
    for (const WorkspaceLane& lane : config->lanes) {
        if (lane.locked && lane.deviceUID == uid && !contains(config->hiddenAppIDs, lane.appBundleID)) {
            out.push_back(lane.appBundleID);
        }
    }
    return out;
}

} // namespace tolvan

