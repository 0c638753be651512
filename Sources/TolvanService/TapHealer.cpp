#include "TolvanService/TapHealer.hpp"

#include "WorkerProtocol/TapWorkerLaunch.hpp"

#include "TolvanService/HardwareSnapshotCache.hpp"
#include "TolvanService/QueueConfinement.hpp"
#include "TolvanService/TolvanDeviceManager.hpp"
#include "TolvanService/RuntimeEnvironment.hpp"
#include "TolvanService/RuntimeTapHost.hpp"

#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/TapActivityWindow.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/Log.hpp"

#include "Platform/Audio/AudioHardware.hpp"
#include "Platform/Audio/StreamHolding.hpp"
#include "Platform/Dispatch/SerialQueue.hpp"

#include <algorithm>

namespace tolvan {

namespace {
constexpr const char* deafTapReason = "tap carries nothing";

// What keeps a tap deaf, in the user's words, for the status.
std::string unheardWords(platform::audio::StreamHolding::UnheardStreams::Cause cause)
{
    using Cause = platform::audio::StreamHolding::UnheardStreams::Cause;
    const char* const after = " Rebuilding its audio control did not change that; Tolvan tries again as soon as its "
                              "sound is moved or linked anew, or its settings change.";
    switch (cause) {
    case Cause::quietAtSource: return std::string("Silent: this app's sound is quieted where it plays.") + after;
    case Cause::linkedNowhere: return std::string("Silent: the audio system links this app's sound to nothing.") + after;
    case Cause::playsWhereNoTapReads:
        return std::string("Not under control: this app's sound goes where Tolvan does not read it.") + after;
    }
    return {};
}

// The same in the log's words.
const char* unheardLogWords(platform::audio::StreamHolding::UnheardStreams::Cause cause)
{
    using Cause = platform::audio::StreamHolding::UnheardStreams::Cause;
    switch (cause) {
    case Cause::quietAtSource: return "its stream is quiet at its source";
    case Cause::linkedNowhere: return "its stream is linked nowhere";
    case Cause::playsWhereNoTapReads: return "its stream plays where no tap reads it";
    }
    return "";
}
} // namespace

TapHealer::TapHealer(Host& host, EngagementEngine& engine, TolvanDeviceManager& devices) : host_(host), engine_(engine), devices_(devices) {}

TapHealer::~TapHealer() = default;

void TapHealer::startWatchdog()
{
    const auto alive = host_.lifetime();
    watchdogTimer_ = std::make_unique<platform::dispatch::Timer>(host_.stateQueue(), watchdogInterval, [this, alive] {
        if (const auto kept = alive.lock()) watchdogPass();
    });
    watchdogTimer_->start(watchdogInterval);
}

void TapHealer::stopWatchdog() { watchdogTimer_.reset(); }

void TapHealer::watchdogPass()
{
    assertOnQueue(host_.stateQueue());
    if (!host_.followAudioHost()) return;
    if (!host_.audioSystemReady()) return;
    // The repairs and another tool's moves are trusted only on a recent read
    // of the devices. A status request reads them again, but a service no
    // client asks anything (the application closed) must keep them fresh
    // itself, or it follows no move and repairs no tap until a client asks.
    host_.hardwareCache().refreshIfNeeded(false);
    devices_.enforceMaxVolumes();
    devices_.enforceLocks();

    BundleIDs playing;
    for (const auto& [id, activity] : host_.resolvedAudioSnapshot())
        if (activity.playing) playing.insert(id);

    const bool trusted = discoveryTrusted();
    if (trusted) selfHeal(playing);
    releaseIdleOutputTaps(playing);
    host_.publishEligibility();
    if (trusted) releaseExitedApplications();
    engine_.requestReconcile();
    endTimedMutes();
}

void TapHealer::followMovesByOtherTools()
{
    assertOnQueue(host_.stateQueue());
    movesKept_ = true;
    if (!host_.followAudioHost() || !host_.audioSystemReady() || !discoveryTrusted()) return;
    // A tap on its way is not among the engaged yet: it is judged once it
    // runs, as the work that makes it ends.
    bool judged = !host_.tapWorkUnderWay();
    MovesRead moves(host_);
    for (const auto& id : engine_.engagedBundleIDs())
        if (followMoveByAnotherTool(id, moves) == Move::notYetJudged) judged = false;
    movesKept_ = !judged;
}

void TapHealer::followKeptMoves()
{
    assertOnQueue(host_.stateQueue());
    if (movesKept_) followMovesByOtherTools();
}

bool TapHealer::discoveryTrusted() const
{
    const double now = host_.environment().now2001();
    return host_.audioDiscoveryHealth().allowsRecovery(now, discoveryMaximumAge)
           && host_.hardwareCache().health().allowsRecovery(now, discoveryMaximumAge);
}

bool TapHealer::heldSilent(const std::string& id) const
{
    // The worker's state is what its tap renders by: a mute, or a Solo
    // that leaves the application out, both mute it there.
    const auto state = engine_.tapWorkerState(id);
    return state && state->app.muted;
}

std::string TapHealer::healReason(const std::string& id, bool playing, bool arriving, double heardSince) const
{
    const EngagementEngine& engine = engine_;
    const auto& deviceUIDs = host_.hardwareCache().snapshot().deviceUIDs;
    const auto knownDevice = [&](const std::string& uid) { return deviceUIDs.contains(uid); };
    const auto facts = host_.taps().workerFacts(id);
    const std::string target = facts ? facts->targetDeviceUID : std::string{};
    const std::string source = facts ? facts->sourceDeviceUID : std::string{};
    const bool ioStale = facts && (!facts->running || host_.environment().now1970() - facts->lastIOAt > staleIOSeconds);
    const std::string route = engine.routeFor(id);
    const std::string defaultUID = engine.snapshot().defaultOutputUID;
    const auto& groups = host_.audioGroups();
    const auto group = groups.find(id);
    const bool hasGroup = group != groups.end() && !group->second.objects.empty();

    if (ioStale) return "io path stale";
    // All links there and every node running is no proof: the worker's
    // meter is. A new tap whose streams the audio system is still bringing
    // to it carries nothing because it is new, not because it is broken:
    // rebuilt, it would only wait for them again.
    // An application held silent is quiet at its source as well as in its
    // tap: its tap carries nothing by design, its cycle running (above) is
    // what says it works, and a rebuild could only make it carry nothing
    // again. Once it plays again, its tap's silence counts from then.
    const auto carriesNothingFor = [&](double seconds) {
        return TapActivityWindow::carriesNothing(
            facts->lastRawAudioAt, std::max(facts->readyAt, heardSince), host_.environment().now1970(), seconds);
    };
    if (playing && facts && !heldSilent(id) && carriesNothingFor(deafTapSeconds)
        && (carriesNothingFor(startingTapSeconds) || !arriving))
        return deafTapReason;
    if (!target.empty() && !knownDevice(target)) return "device vanished";
    if (!route.empty() && knownDevice(route) && route != target) return "device returned";
    if ((!defaultUID.empty() && source != defaultUID)
        || ((route.empty() || !knownDevice(route)) && !target.empty() && !defaultUID.empty() && target != defaultUID))
        return "default output moved";
    if (hasGroup && host_.taps().processGroupChanged(id, group->second)) return "app audio client changed";
    return {};
}

// Our own moves never show as a move of the application's processes (a
// platform reports held audio where the application itself plays it, or
// where its tap plays it), so a move to a device that is neither where its
// tap plays nor where it is wanted was made by another tool, or by the
// application itself. The user's latest choice wins: that device becomes
// the application's chosen output, once, and its tap is rebuilt there.
TapHealer::Move TapHealer::followMoveByAnotherTool(const std::string& id, MovesRead& moves)
{
    EngagementEngine& engine = engine_;
    const auto facts = host_.taps().workerFacts(id);
    const auto& groups = host_.audioGroups();
    const auto group = groups.find(id);
    if (!facts || group == groups.end()) return Move::none;
    // Its worker ended: its replacement is judged once it runs.
    if (!facts->running) return Move::notYetJudged;
    auto device = facts->builtFor.movedTo(group->second);
    // Sent back to a device they played to before this tap (the user's
    // tool moved them back where they were before a move in Tolvan): the
    // platform says another program moved them off the tap, or sent them
    // there while the tap holds them.
    if (!device && group->second.outputDevices.size() == 1
        && (host_.outputMovedAway(id, moves.get()) || host_.outputSentElsewhere(id, moves.get())))
        device = *group->second.outputDevices.begin();
    if (!device) return followDefaultAskedFor(id, group->second, facts->builtFor) ? Move::followed : Move::none;
    const auto uid = devices_.deviceUID(*device);
    if (!uid) return Move::notYetJudged;
    const std::string route = engine.routeFor(id);
    const std::string wanted = route.empty() ? engine.snapshot().defaultOutputUID : route;
    if (*uid == facts->targetDeviceUID || *uid == wanted) return Move::none;
    // A locked lane keeps its application, and another's lane its device.
    const auto configHeld = engine.config();
    const TolvanConfig& config = *configHeld;
    const bool laneHoldsIt = std::any_of(config.lanes.begin(), config.lanes.end(),
        [&](const WorkspaceLane& lane) { return lane.locked && lane.appBundleID == id; });
    auto app = config.app(id);
    if (!app || laneHoldsIt || engine.validateRedirect(id, *uid) != *uid) {
        // Not followed: held where its tap plays, as before the move.
        if (auto* const holding = host_.hardware().streamHolding()) holding->declineMoves(TapWorkerLaunch::tapName(id));
        return Move::none;
    }
    // Sent to the default output (as the desktop's mixers send it to the
    // device that is the default): it follows the default from now on.
    const bool toTheDefault = group->second.followsDefaultOutput == true && *uid == engine.snapshot().defaultOutputUID;
    app->redirectUID = toTheDefault ? std::string() : *uid;
    engine.updateApp(*app);
    Log::info("tolvan: " + id + " was moved to " + (toTheDefault ? "the default output (" + *uid + ")" : *uid)
        + " by another tool; following it there");
    // The tap is rebuilt before the record is saved: on a loaded machine the
    // save takes 30-240 ms, all of it heard on the old device.
    engine.refreshTap(id);
    host_.persist();
    return Move::followed;
}

// The platform sets a controlled application's processes to follow the
// default output as the audio system sets an uncontrolled one's: one that
// asked for a device itself, once that device is the default, whoever made
// it the default. It goes where the default output goes from then on, as it
// would uncontrolled, and its record keeps no device. Told by the readings
// of the same processes going from not following the default to following
// it: the one its tap was built on, then each pass's (the default's change
// rebuilds the tap, maybe on a reading taken after). Only where its record
// names the device that is the default as they are set so (the device they
// asked for): a device chosen in Tolvan elsewhere stays its output.
bool TapHealer::followDefaultAskedFor(const std::string& id, const TapProcessIdentity& group,
    const TapProcessIdentity& builtFor)
{
    FollowReading& reading = followReadings_[id];
    // Read first: the processes its tap was built for were read as its tap
    // was built.
    if (reading.objects != group.objects && builtFor.objects == group.objects)
        reading = {builtFor.objects, builtFor.followsDefaultOutput};
    const bool setToFollow
        = reading.objects == group.objects && reading.follows == false && group.followsDefaultOutput == true;
    reading = {group.objects, group.followsDefaultOutput};
    if (!setToFollow) return false;
    EngagementEngine& engine = engine_;
    auto app = engine.config()->app(id);
    const std::string defaultUID = engine.snapshot().defaultOutputUID;
    if (!app || app->redirectUID.empty() || app->redirectUID != defaultUID) return false;
    app->redirectUID.clear();
    engine.updateApp(*app);
    host_.persist();
    Log::info("tolvan: " + id + " follows the default output (" + defaultUID + ") from now on, as the audio system has it");
    return true;
}

void TapHealer::selfHeal(const BundleIDs& playing)
{
    EngagementEngine& engine = engine_;
    const double now = host_.environment().now2001();
    BundleIDs unprocessed;
    BundleIDs onTheirWay;
    std::map<std::string, double> ended;
    const auto engaged = engine.engagedBundleIDs();
    const BundleIDs stillEngaged(engaged.begin(), engaged.end());
    std::erase_if(followReadings_, [&](const auto& reading) { return !stillEngaged.contains(reading.first); });
    std::erase_if(deafRebuilds_, [&](const auto& rebuilt) { return !stillEngaged.contains(rebuilt.first); });
    std::map<std::string, std::string> unheard;
    MovesRead moves(host_);
    const double now1970 = host_.environment().now1970();
    std::map<std::string, SilentHold> silentHolds;
    for (const auto& id : engaged) {
        // Seen held silent now, or seen come out of it: the pass that first
        // finds it playing again starts its silence's count.
        const auto seen = heldSilent_.find(id);
        if (heldSilent(id))
            silentHolds[id] = {now1970, true};
        else if (seen != heldSilent_.end())
            silentHolds[id] = {seen->second.stillHeld ? now1970 : seen->second.seenAt, false};
    }
    heldSilent_ = std::move(silentHolds);
    for (const auto& id : engaged) {
        if (followMoveByAnotherTool(id, moves) == Move::followed) continue;
        // A rebuild already on its way (the default output changed a moment
        // ago and the application follows it there) is not a repair: its
        // worker's facts still name the old device until the new one plays.
        if (host_.tapWorkPending(id)) continue;
        // Moved where it cannot be followed (see the status).
        if (host_.outputMovedAway(id, moves.get())) unprocessed.insert(id);
        const auto facts = host_.taps().workerFacts(id);
        // A worker that ended unasked is the failure path's: it releases the
        // tap and hands what it held to the replacement (see
        // RuntimeTapWork::handleTapFailure), and a rebuild here would race
        // that hand-over.
        // Its end reaches this queue within a second of it, before the next
        // pass; one still here then ended unseen (before it was live) and
        // has no one else to rebuild it.
        if (facts && !facts->running) {
            ended.emplace(id, facts->createdAt);
            const auto seen = endedWorkers_.find(id);
            if (seen == endedWorkers_.end() || seen->second != facts->createdAt) continue;
        }
        // Asked only of a silent tap of an application that plays: it reads the graph.
        if (playing.contains(id) && facts && !(facts->lastRawAudioAt > 0) && host_.taps().streamsOnTheirWay(id))
            onTheirWay.insert(id);
        const auto silentHold = heldSilent_.find(id);
        const double heardSince = silentHold != heldSilent_.end() ? silentHold->second.seenAt : 0;
        const std::string reason = healReason(
            id, playing.contains(id), onTheirWay.contains(id) || streamsOnTheirWay_.contains(id), heardSince);
        if (reason.empty()) {
            // A rebuilt tap that has carried no sound yet keeps the back-off:
            // a tap that stays deaf is not rebuilt at every pass.
            if (!playing.contains(id) || !facts || facts->lastRawAudioAt > 0) {
                tapRecoveryBackoff_.reset(id);
                deafRebuilds_.erase(id);
            }
            continue;
        }
        const std::string target = facts ? facts->targetDeviceUID : std::string{};
        const std::string issue =
            reason + "|" + target + "|" + engine.routeFor(id) + "|" + engine.snapshot().defaultOutputUID;
        if (reason == deafTapReason) {
            if (unhelpedRebuild(id, unheard)) continue;
        } else {
            deafRebuilds_.erase(id);
        }
        if (!tapRecoveryBackoff_.permit(id, issue, now)) continue;
        if (reason == deafTapReason) {
            // What the audio system shows keeping it deaf as it is rebuilt,
            // which the rebuilt tap is judged against.
            if (auto seen = host_.taps().whyUnheard(id))
                deafRebuilds_[id] = {std::move(*seen), engine.config()->app(id)};
            else
                deafRebuilds_.erase(id);
        }
        Log::info("tolvan: self-heal rebuilding " + id + " (" + reason + ", bounded retry)");
        // A deaf tap's route is as wanted: only a forced refresh rebuilds it.
        if (reason == deafTapReason)
            host_.scheduleTapRefresh(id, true);
        else if (engine.refreshScheduler)
            engine.refreshScheduler(id);
        else
            engine.performTapRefresh(id);
    }
    host_.setPlayingUnprocessed(std::move(unprocessed));
    for (const auto& [id, words] : unheard_)
        if (!unheard.contains(id) && stillEngaged.contains(id))
            Log::info("tolvan: " + id + "'s tap may be rebuilt again: what kept it deaf changed");
    unheard_ = unheard;
    host_.setUnheard(std::move(unheard));
    streamsOnTheirWay_ = std::move(onTheirWay);
    endedWorkers_ = std::move(ended);
}

bool TapHealer::unhelpedRebuild(const std::string& id, std::map<std::string, std::string>& unheard)
{
    const auto rebuilt = deafRebuilds_.find(id);
    if (rebuilt == deafRebuilds_.end()) return false;
    const auto seen = host_.taps().whyUnheard(id);
    if (!seen || *seen != rebuilt->second.seen || engine_.config()->app(id) != rebuilt->second.settings) {
        deafRebuilds_.erase(rebuilt);
        return false;
    }
    unheard[id] = unheardWords(seen->cause);
    if (!unheard_.contains(id))
        Log::info("tolvan: not rebuilding " + id + "'s tap again: " + unheardLogWords(seen->cause)
            + " as before its rebuild (" + seen->where + "); waiting for a change");
    return true;
}

// Output taps of applications whose settings need none go when their worker
// has heard nothing for a while; one still playing stays untapped until its
// playback stops.
void TapHealer::releaseIdleOutputTaps(const BundleIDs& playing)
{
    EngagementEngine& engine = engine_;
    const auto configHeld = engine.config();
    const TolvanConfig& config = *configHeld;
    const double now = host_.environment().now1970();
    for (const auto& id : engine.engagedBundleIDs()) {
        const auto stored = config.app(id);
        if (stored && (stored->isEngaged() || stored->muteWhileBypassed)) continue;
        if (engine.isSoloSuppressed(id)) continue;
        const auto facts = host_.taps().workerFacts(id);
        if (!facts) continue;
        const double reference = facts->lastRawAudioAt > 0 ? facts->lastRawAudioAt : facts->createdAt;
        if (!(now - reference > idleReleaseSeconds)) continue;
        host_.withdrawOutputEligibility(id, playing.contains(id));
        engine.releaseTap(id, "output idle");
        Log::info("tolvan: released idle output tap for " + id);
    }
}

void TapHealer::releaseExitedApplications()
{
    EngagementEngine& engine = engine_;
    const auto& groups = host_.audioGroups();
    const double now = host_.environment().now1970();
    std::map<std::string, double> stillGone;
    bool released = false;
    for (const auto& id : engine.engagedBundleIDs()) {
        const auto group = groups.find(id);
        if (group != groups.end() && !group->second.objects.empty()) continue;
        const auto seen = exitedSince_.find(id);
        const double since = seen != exitedSince_.end() ? seen->second : now;
        if (now - since < exitGraceSeconds) {
            stillGone.emplace(id, since);
            continue;
        }
        engine.releaseTap(id, "process exited");
        host_.forgetExitedApplication(id);
        released = true;
    }
    exitedSince_ = std::move(stillGone);
    // Published again so the reconcile that follows does not start a worker
    // for a process that has just been found gone.
    if (released) host_.publishEligibility();
}

void TapHealer::endTimedMutes()
{
    EngagementEngine& engine = engine_;
    const double now = host_.environment().now1970();
    bool expired = false;
    const auto held = engine.config();
    for (const auto& app : held->apps) {
        if (!app.timedMuteUntil || *app.timedMuteUntil > now) continue;
        AppAudioState unmuted = app;
        unmuted.muted = false;
        unmuted.timedMuteUntil.reset();
        engine.updateApp(unmuted);
        expired = true;
    }
    if (expired) host_.persist();
}

} // namespace tolvan
