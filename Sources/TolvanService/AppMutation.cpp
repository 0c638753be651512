#include "TolvanService/AppMutation.hpp"

#include "TolvanCore/AppAudioState.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanTapSafety.hpp"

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
    if (bundleID.empty()) return std::string("The app identifier is empty.");
    if (bundleID.size() > bundleIDLimit) return std::string("The app identifier is longer than 255 bytes.");
    for (const char c : bundleID) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return std::string("The app identifier holds control characters.");
    }
    return std::nullopt;
}

TolvanReply mutateApp(Host& host, const std::string& bundleID, bool continuous,
                      const std::function<void(AppAudioState&)>& body)
{
    if (auto problem = bundleIDProblem(bundleID)) return TolvanReply{false, *problem, host.buildStatus(), std::nullopt};
    if (!TolvanTapSafety::mayCapture(bundleID))
        return TolvanReply{false, infrastructureMessage, host.buildStatus(), std::nullopt};
    const TolvanConfig config = host.config();
    const auto& hidden = config.hiddenAppIDs;
    if (std::find(hidden.begin(), hidden.end(), bundleID) != hidden.end())
        return TolvanReply{false, removedMessage, host.buildStatus(), std::nullopt};

    AppAudioState app = config.app(bundleID).value_or(newRecord(bundleID, host.displayName(bundleID)));
    body(app);

    // A playing application keeps the eligibility it earned by playing.
    if (app.isEngaged() || (app.directLocked && app.muteWhileBypassed))
        host.setOutputEligible(bundleID, true);
    else if (!host.isPlaying(bundleID))
        host.setOutputEligible(bundleID, false);

    BundleIDs eligible = host.outputEligible();
    for (const auto& id : host.engagedBundleIDs()) eligible.insert(id);
    for (const auto& id : host.standingControl()) eligible.insert(id);
    host.setCreationEligibility(eligible);

    host.updateApp(app);
    if (continuous)
        host.persistContinuousControl();
    else
        host.persist();
    return TolvanReply{true, "", host.buildStatus(), std::nullopt};
}

} // namespace tolvan::AppMutation
