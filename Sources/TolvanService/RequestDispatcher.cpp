#include "TolvanService/RequestDispatcher.hpp"

#include "TolvanService/AppDirectory.hpp"
#include "TolvanService/Log.hpp"
#include "TolvanService/RecencyTracker.hpp"
#include "TolvanService/StatusBuilder.hpp"
#include "TolvanService/TolvanRuntime.hpp"

#include "TolvanCore/AppAudioState.hpp"
#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/TolvanConfigStore.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include "Support/Clock.hpp"

#include <cmath>

#include "Platform/CoreAudio/AudioHardware.hpp"

namespace tolvan {

RequestDispatcher::RequestDispatcher(TolvanRuntime& runtime, std::string version)
    : runtime_(runtime), version_(std::move(version))
{
}

TolvanReply RequestDispatcher::acknowledgement(std::string message)
{
    return TolvanReply{true, std::move(message), std::nullopt, std::nullopt};
}

TolvanReply RequestDispatcher::refused(std::string message)
{
    return TolvanReply{false, std::move(message), std::nullopt, std::nullopt};
}

TolvanReply RequestDispatcher::done(std::string message)
{
    // Built after every change the handling made.
    return TolvanReply{true, std::move(message), buildFreshStatus(), std::nullopt};
}

TolvanStatus RequestDispatcher::buildFreshStatus()
{
    runtime_.refreshAudioSnapshotsIfNeeded(false);
    runtime_.refreshHardwareSnapshotIfNeeded(false);

    const EngagementEngine& engine = runtime_.engine();
    StatusBuilder::Inputs in;
    in.now = kelmar::Clock::secondsSince1970();
    in.config = engine.config();
    in.engagedBundleIDs = engine.engagedBundleIDs();
    const auto soloed = engine.soloedBundleIDs();
    in.soloedBundleIDs.insert(soloed.begin(), soloed.end());
    in.soloActive = engine.soloActive();
    in.stageMode = engine.stageMode();
    in.manualDuckDB = engine.manualDuckDB();
    in.healthLog = engine.healthLog();
    in.hasControlFailure = [&engine](const std::string& id) { return engine.hasControlFailure(id); };
    in.latencySamples = [&engine](const std::string& id, std::int64_t tap, std::int64_t output) {
        return engine.latencySamples(id, tap, output);
    };
    in.effectiveVolume = [&engine](const AppAudioState& app) { return engine.effectiveVolume(app); };
    // The workers' meter levels and buffer sizes and the audio processes'
    // ids are not published by the runtime; rows go without them.
    in.resolvedAudio = runtime_.resolvedAudioSnapshot();
    in.loudnessGuardWasOn = runtime_.loudnessGuardWasOn();
    const double now = in.now;
    in.worker = [this, now](const std::string& id) {
        StatusBuilder::WorkerReport report;
        const auto facts = runtime_.tapHost().workerFacts(id);
        if (!facts) return report;
        report.sourceDevice = facts->sourceDeviceUID;
        report.targetDevice = facts->targetDeviceUID;
        if (facts->running)
            report.recentAudioSignal = facts->lastRawAudioAt > 0 && now - facts->lastRawAudioAt <= 2.0;
        return report;
    };
    const auto suppressed = runtime_.outputSuppressedUntilPlaybackStops();
    in.suppressedUntilPlaybackStops.insert(suppressed.begin(), suppressed.end());
    in.hardware = runtime_.hardwareSnapshot();
    in.onsets = runtime_.currentAudioOnsets();
    in.secondsSinceAudio = [this](const std::string& id) { return runtime_.recency().secondsSince(id); };
    in.followMeHero = runtime_.followMeHero();
    const auto capturing = runtime_.lastCapturingIDs();
    in.lastCapturingIDs.insert(capturing.begin(), capturing.end());
    in.lastAutoDuckCount = runtime_.lastAutoDuckCount();
    in.runningApplications = platform::coreaudio::AudioHardware::current()->runningApplications();
    in.installedApps = AppDirectory::presentationApps();

    StatusBuilder::Result result = StatusBuilder::build(in);
    if (result.reordered) {
        runtime_.engine().setConfigWithoutReconcile(*result.reordered);
        try {
            runtime_.saveConfigToDisk(*result.reordered); // takes the store's lock itself
        } catch (const std::exception&) {
            // The engine keeps the order; the next save writes it.
        }
        Log::info("tolvan: appended newly discovered audio apps to stable My Order");
    }
    return std::move(result.status);
}

TolvanReply RequestDispatcher::handleLocked(const TolvanRequest& request)
{
    if (request.is<TolvanRequest::Ping>()) return acknowledgement("tolvan " + version_);
    if (request.is<TolvanRequest::Status>()) return done();
    if (auto reply = handleAppRequest(request)) return std::move(*reply);
    if (request.is<TolvanRequest::Shutdown>()) {
        runtime_.engine().releaseAllTapsForShutdown();
        return acknowledgement("audio returned to the OS");
    }
    return refused(unhandledMessage);
}

std::optional<TolvanReply> RequestDispatcher::handleAppRequest(const TolvanRequest& request)
{
    using R = TolvanRequest;
    const auto mutate = [this](const std::string& bundleID, const std::function<void(AppAudioState&)>& body) {
        return AppMutation::mutateApp(*this, bundleID, false, body);
    };

    if (const auto* r = request.get<R::EngageApp>())
        return mutate(r->bundleID, [](AppAudioState& app) {
            if (app.isEngaged()) return;
            // A volume just under unity does not count as a change by
            // itself; attaching control is what keeps the application
            // engaged until it is disengaged.
            app.volume = std::fmin(app.volume, 0.9999);
            app.controlAttached = true;
        });
    if (const auto* r = request.get<R::DisengageApp>())
        return mutate(r->bundleID, [](AppAudioState& app) {
            app.volume = 1.0;
            app.muted = false;
            app.chain = kelmar::ChainSettings::empty();
            app.redirectUID.clear();
            app.timedMuteUntil.reset();
            app.volumePerDevice.clear();
            app.controlAttached = false;
        });
    if (const auto* r = request.get<R::UnlockDirect>())
        return mutate(r->bundleID, [](AppAudioState& app) {
            app.directLocked = false;
            app.muteWhileBypassed = false;
        });
    if (const auto* r = request.get<R::RelockDirect>())
        return mutate(r->bundleID, [](AppAudioState& app) {
            app.directLocked = true;
            app.muteWhileBypassed = false;
        });
    if (const auto* r = request.get<R::SetAppVolume>()) {
        const double volume = std::fmax(std::fmin(r->volume, 1.0), 0.0);
        const std::string defaultOutput = runtime_.engine().currentDefaultOutputUID();
        return AppMutation::mutateApp(*this, r->bundleID, true, [&](AppAudioState& app) {
            app.controlAttached = true;
            app.volume = volume;
            const std::string route = app.redirectUID.empty() ? defaultOutput : app.redirectUID;
            if (!route.empty()) app.volumePerDevice[route] = volume;
        });
    }
    if (const auto* r = request.get<R::SetAppMuted>())
        return mutate(r->bundleID, [&](AppAudioState& app) {
            app.muted = r->muted;
            app.muteWhileBypassed = r->muted && app.directLocked;
            app.timedMuteUntil.reset();
            app.controlAttached = true;
        });
    if (const auto* r = request.get<R::SetAppSteadyVolume>())
        return mutate(r->bundleID, [&](AppAudioState& app) { app.steadyVolume = r->on; });
    if (const auto* r = request.get<R::SetAppBoost>()) {
        const double multiplier = std::fmax(std::fmin(r->multiplier, 4.0), 1.0);
        return mutate(r->bundleID, [&](AppAudioState& app) {
            app.chain.overdrive.multiplier = multiplier;
            app.controlAttached = true;
        });
    }
    if (const auto* r = request.get<R::SetAppRedirect>()) {
        const std::string uid = runtime_.engine().validateRedirect(r->bundleID, r->deviceUID);
        TolvanReply reply = mutate(r->bundleID, [&](AppAudioState& app) { app.redirectUID = uid; });
        if (reply.ok) runtime_.engine().refreshTap(r->bundleID);
        if (uid != r->deviceUID) {
            reply.ok = false;
            reply.message = lockedLaneMessage;
        }
        return reply;
    }
    if (const auto* r = request.get<R::SetAppChain>())
        return mutate(r->bundleID, [&](AppAudioState& app) { app.chain = r->chain; });
    if (const auto* r = request.get<R::SetTimedMute>()) {
        double seconds = std::fmin(r->seconds, 86400.0);
        if (!(seconds >= 1.0)) seconds = 1.0;
        const double until = kelmar::Clock::secondsSince1970() + seconds;
        return mutate(r->bundleID, [&](AppAudioState& app) { app.timedMuteUntil = until; });
    }
    if (const auto* r = request.get<R::CancelTimedMute>())
        return mutate(r->bundleID, [](AppAudioState& app) { app.timedMuteUntil.reset(); });
    if (const auto* r = request.get<R::BypassAppEffects>())
        return mutate(r->bundleID, [&](AppAudioState& app) { app.chain.bypassed = r->bypassed; });
    if (const auto* r = request.get<R::ResetApp>())
        return mutate(r->bundleID, [](AppAudioState& app) {
            AppAudioState fresh = AppMutation::newRecord(app.id, app.displayName);
            fresh.favorite = app.favorite;
            fresh.favoriteRank = app.favoriteRank;
            fresh.displayRank = app.displayRank;
            app = std::move(fresh);
        });
    if (const auto* r = request.get<R::SetFavorite>())
        return mutate(r->bundleID, [&](AppAudioState& app) {
            app.favorite = r->favorite;
            app.favoriteRank = r->rank;
        });
    if (const auto* r = request.get<R::SetPinnedEffects>())
        return mutate(r->bundleID, [&](AppAudioState& app) { app.pinnedEffectIDs = r->slotIDs; });
    return std::nullopt;
}

TolvanConfig RequestDispatcher::config() const { return runtime_.engine().config(); }

std::string RequestDispatcher::displayName(const std::string& bundleID) const
{
    return StatusBuilder::displayName(bundleID, AppDirectory::presentationApps());
}

bool RequestDispatcher::isPlaying(const std::string& bundleID) const
{
    const auto& resolved = runtime_.resolvedAudioSnapshot();
    const auto it = resolved.find(bundleID);
    return it != resolved.end() && it->second.playing;
}

AppMutation::BundleIDs RequestDispatcher::outputEligible() const
{
    const auto ids = runtime_.outputEligible();
    return AppMutation::BundleIDs(ids.begin(), ids.end());
}

void RequestDispatcher::setOutputEligible(const std::string& bundleID, bool eligible)
{
    runtime_.setOutputEligible(bundleID, eligible);
}

std::vector<std::string> RequestDispatcher::engagedBundleIDs() const { return runtime_.engine().engagedBundleIDs(); }

AppMutation::BundleIDs RequestDispatcher::standingControl() const
{
    const auto ids = runtime_.standingControl();
    return AppMutation::BundleIDs(ids.begin(), ids.end());
}

void RequestDispatcher::setCreationEligibility(const AppMutation::BundleIDs& ids)
{
    runtime_.engine().setCreationEligibility(EngagementEngine::BundleIDs(ids.begin(), ids.end()));
}

void RequestDispatcher::updateApp(const AppAudioState& app) { runtime_.engine().updateApp(app); }
void RequestDispatcher::persist() { runtime_.persist(); }
void RequestDispatcher::persistContinuousControl() { runtime_.persistContinuousControl(); }

void RequestDispatcher::selectOutputAsync(const std::string&, bool, ControlRequestHandling::Completion completion)
{
    completion(refused(unhandledMessage));
}

void RequestDispatcher::loadSceneAsync(const std::string&, ControlRequestHandling::Completion completion)
{
    completion(refused(unhandledMessage));
}

} // namespace tolvan
