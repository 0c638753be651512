#include "TolvanService/AppMutation.hpp"

#include "TolvanCore/AppAudioState.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanTapSafety.hpp"

#include "Support/Identifiers.hpp"

#include <algorithm>

namespace tolvan::AppMutation {

AppAudioState newRecord(const std::string& bundleID, const std::string& displayName)
{
    AppAudioState app;
    app.id = bundleID;
    app.displayName = displayName;
    app.volume = 1.0;
    app.muted = false;
    app.chain = kelmar::ChainSettings::empty();
    app.redirectUID = "";
    app.favorite = false;
    app.favoriteRank = 0;
    app.displayRank.reset();
    app.showInMenuBar = false;
    app.metersEnabled = true;
    app.directLocked = false;
    app.timedMuteUntil.reset();
    app.muteWhileBypassed = false;
    app.pinnedEffectIDs.clear();
    app.volumePerDevice.clear();
    app.steadyVolume = false;
    app.controlAttached = false;
    return app;
}

std::optional<std::string> bundleIDProblem(const std::string& bundleID)
{
    return kelmar::Identifiers::problem(bundleID, "app identifier");
}

TolvanReply mutateApp(Host& host, const std::string& bundleID, bool continuous,
                      const std::function<void(AppAudioState&)>& body)
{
    if (auto problem = bundleIDProblem(bundleID)) return TolvanReply{false, *problem, host.buildStatus(), std::nullopt};
    if (!TolvanTapSafety::mayCapture(bundleID))
        return TolvanReply{false, infrastructureMessage, host.buildStatus(), std::nullopt};
    auto config = host.config();
    const auto& hidden = config->hiddenAppIDs;
    if (std::find(hidden.begin(), hidden.end(), bundleID) != hidden.end())
        return TolvanReply{false, removedMessage, host.buildStatus(), std::nullopt};

    AppAudioState app = config->app(bundleID).value_or(newRecord(bundleID, host.displayName(bundleID)));
    // Let go before the record is stored: the engine then stores a step in
    // place instead of copying the whole configuration around it.
    config.reset();
    const bool wasUnderControl = app.isEngaged();
    const bool followedTheDefault = app.redirectUID.empty();
    body(app);
    // Not "the default output": a call on a headset stays on the headset
    // when its level is first touched.
    if (!wasUnderControl && followedTheDefault && app.redirectUID.empty() && app.isEngaged())
        app.redirectUID = host.routeFor(bundleID);

    // A playing application keeps the eligibility it earned by playing.
    if (app.isEngaged() || (app.directLocked && app.muteWhileBypassed))
        host.setOutputEligible(bundleID, true);
    else if (!host.isPlaying(bundleID))
        host.setOutputEligible(bundleID, false);

    BundleIDs eligible = host.outputEligible();
    for (const auto& id : host.engagedBundleIDs()) eligible.insert(id);
    for (const auto& id : host.standingControl()) eligible.insert(id);
    host.setCreationEligibility(eligible);

    if (continuous) {
        host.updateAppLevel(app);
        host.pushState(bundleID);
        host.persistContinuousControl();
        // Acknowledged without a status, the step that takes the application
        // under control too: a status has a row for every application, and
        // building it (and the client's reading it) was most of a step's
        // cost when many faders were touched one after another. A client
        // that shows more than the level asks for the status itself. What
        // the status read for that step is read all the same: the health
        // pass follows another tool's move of the new tap's application
        // only on a recent read of the devices.
        if (!wasUnderControl) host.refreshReads();
        return TolvanReply{true, "", std::nullopt, std::nullopt};
    }
    host.updateApp(app);
    host.persist();
    return TolvanReply{true, "", host.buildStatus(), std::nullopt};
}

} // namespace tolvan::AppMutation
