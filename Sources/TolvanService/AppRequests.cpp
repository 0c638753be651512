// The per-application requests: each changes one application's record
// through the common mutation.

#include "TolvanService/AppRequests.hpp"

#include "TolvanCore/AppAudioState.hpp"
#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include "Support/Clock.hpp"

#include <cmath>

namespace tolvan {

TolvanReply AppRequests::mutate(const std::string& bundleID, const std::function<void(AppAudioState&)>& body)
{
    return AppMutation::mutateApp(host_, bundleID, false, body);
}

TolvanReply AppRequests::on(const R::EngageApp& r)
{
    return mutate(r.bundleID, [](AppAudioState& app) {
        if (app.isEngaged()) return;
        // A volume just under unity does not count as a change by itself;
        // attaching control is what keeps the application engaged until it
        // is disengaged.
        app.volume = std::fmin(app.volume, 0.9999);
        app.controlAttached = true;
    });
}

TolvanReply AppRequests::on(const R::DisengageApp& r)
{
    return mutate(r.bundleID, [](AppAudioState& app) {
        app.volume = 1.0;
        app.muted = false;
        app.chain = kelmar::ChainSettings::empty();
        app.redirectUID.clear();
        app.timedMuteUntil.reset();
        app.volumePerDevice.clear();
        app.controlAttached = false;
    });
}

TolvanReply AppRequests::on(const R::UnlockDirect& r)
{
    return mutate(r.bundleID, [](AppAudioState& app) {
        app.directLocked = false;
        app.muteWhileBypassed = false;
    });
}

TolvanReply AppRequests::on(const R::RelockDirect& r)
{
    return mutate(r.bundleID, [](AppAudioState& app) {
        app.directLocked = true;
        app.muteWhileBypassed = false;
    });
}

TolvanReply AppRequests::on(const R::SetAppVolume& r)
{
    const double volume = std::fmax(std::fmin(r.volume, 1.0), 0.0);
    const std::string defaultOutput = engine_.snapshot().defaultOutputUID;
    return AppMutation::mutateApp(host_, r.bundleID, true, [&](AppAudioState& app) {
        app.controlAttached = true;
        app.volume = volume;
        const std::string route = app.redirectUID.empty() ? defaultOutput : app.redirectUID;
        if (!route.empty()) app.volumePerDevice[route] = volume;
    });
}

TolvanReply AppRequests::on(const R::SetAppMuted& r)
{
    return mutate(r.bundleID, [&](AppAudioState& app) {
        app.muted = r.muted;
        app.muteWhileBypassed = r.muted && app.directLocked;
        app.timedMuteUntil.reset();
        app.controlAttached = true;
    });
}

TolvanReply AppRequests::on(const R::SetAppSteadyVolume& r)
{
    return mutate(r.bundleID, [&](AppAudioState& app) { app.steadyVolume = r.on; });
}

TolvanReply AppRequests::on(const R::SetAppBoost& r)
{
    const double multiplier = std::fmax(std::fmin(r.multiplier, 4.0), 1.0);
    return mutate(r.bundleID, [&](AppAudioState& app) {
        app.chain.overdrive.multiplier = multiplier;
        app.controlAttached = true;
    });
}

TolvanReply AppRequests::on(const R::SetAppRedirect& r)
{
    if (auto problem = AppMutation::bundleIDProblem(r.bundleID)) return host_.refusedWithStatus(*problem);
    const std::string uid = engine_.validateRedirect(r.bundleID, r.deviceUID);
    TolvanReply reply = mutate(r.bundleID, [&](AppAudioState& app) { app.redirectUID = uid; });
    if (reply.ok) engine_.refreshTap(r.bundleID);
    if (uid != r.deviceUID) {
        reply.ok = false;
        reply.message = lockedLaneMessage;
    }
    return reply;
}

TolvanReply AppRequests::on(const R::SetAppChain& r)
{
    if (auto problem = kelmar::EffectSlot::firstPresetProblem(r.chain.slots)) return refused(*problem);
    return mutate(r.bundleID, [&](AppAudioState& app) { app.chain = r.chain; });
}

TolvanReply AppRequests::on(const R::SetTimedMute& r)
{
    double seconds = std::fmin(r.seconds, 86400.0);
    if (!(seconds >= 1.0)) seconds = 1.0;
    const double until = host_.now1970() + seconds;
    return mutate(r.bundleID, [&](AppAudioState& app) { app.timedMuteUntil = until; });
}

TolvanReply AppRequests::on(const R::CancelTimedMute& r)
{
    return mutate(r.bundleID, [](AppAudioState& app) { app.timedMuteUntil.reset(); });
}

TolvanReply AppRequests::on(const R::BypassAppEffects& r)
{
    return mutate(r.bundleID, [&](AppAudioState& app) { app.chain.bypassed = r.bypassed; });
}

TolvanReply AppRequests::on(const R::ResetApp& r)
{
    return mutate(r.bundleID, [](AppAudioState& app) {
        AppAudioState fresh = AppMutation::newRecord(app.id, app.displayName);
        fresh.favorite = app.favorite;
        fresh.favoriteRank = app.favoriteRank;
        fresh.displayRank = app.displayRank;
        app = std::move(fresh);
    });
}

TolvanReply AppRequests::on(const R::SetFavorite& r)
{
    return mutate(r.bundleID, [&](AppAudioState& app) {
        app.favorite = r.favorite;
        app.favoriteRank = r.rank;
    });
}

TolvanReply AppRequests::on(const R::SetPinnedEffects& r)
{
    return mutate(r.bundleID, [&](AppAudioState& app) { app.pinnedEffectIDs = r.slotIDs; });
}

} // namespace tolvan
