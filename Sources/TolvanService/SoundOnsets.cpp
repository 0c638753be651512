#include "TolvanService/SoundOnsets.hpp"

#include "TolvanService/QueueConfinement.hpp"
#include "TolvanService/RuntimeTapHost.hpp"
#include "TolvanService/RuntimeEnvironment.hpp"

#include "TolvanCore/AudioOnsetPolicy.hpp"
#include "TolvanCore/MixerListOrder.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/Log.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"

#include <algorithm>
#include <utility>

namespace tolvan {

SoundOnsets::SoundOnsets(Host& host) : host_(host) {}

SoundOnsets::BundleIDs SoundOnsets::stableAudible(const BundleIDs& current)
{
    assertOnQueue(host_.stateQueue());
    const std::uint64_t now = host_.environment().uptimeNanos();
    for (const auto& id : current) audibleLastSeen_[id] = now;
    const auto configHeld = host_.config();
    const TolvanConfig& config = *configHeld;
    const auto hidden = [&](const std::string& id) {
        return std::find(config.hiddenAppIDs.begin(), config.hiddenAppIDs.end(), id) != config.hiddenAppIDs.end();
    };
    BundleIDs result;
    for (auto it = audibleLastSeen_.begin(); it != audibleLastSeen_.end();) {
        if (!hidden(it->first) && it->second <= now && now - it->second <= audibleHoldNanos) {
            result.insert(it->first);
            ++it;
        } else {
            it = audibleLastSeen_.erase(it);
        }
    }
    return result;
}

std::uint64_t SoundOnsets::noteReadStarted()
{
    assertOnQueue(host_.stateQueue());
    return ++readsStarted_;
}

void SoundOnsets::recordPlaybackOnsets(const BundleIDs& playing, std::uint64_t read, const BundleIDs& restarted)
{
    assertOnQueue(host_.stateQueue());
    for (const auto& id : playing) playback_.try_emplace(id);
    for (auto& [id, app] : playback_)
        readFound(id, app, playing.contains(id), restarted.contains(id), read);
    // What plays at the first read is no onset.
    firstRead_ = true;
    for (auto& [id, app] : playback_)
        if (moveIsOver(id, app, playing.contains(id), read)) app.move.reset();
    // Silent, with nothing under way and no change newer than this read:
    // known as well as an application never heard.
    std::erase_if(playback_, [&](const auto& entry) {
        const Playback& app = entry.second;
        return !app.playing && !app.stopUnseen && !app.startUntold && !app.move && read > app.changedAfterRead;
    });
    pruneOnsets(host_.environment().now1970());
}

// What read number `read` found of one application, in order.
void SoundOnsets::readFound(const std::string& id, Playback& app, bool playing, bool otherProcesses, std::uint64_t read)
{
    // 1. A start found by the last read that its process has not told
    //    since is settled now.
    if (app.startUntold) settleUntoldStart(id, app);
    // 2. Playing or not as known, from the same processes: nothing new,
    //    but a stop its process told before the read began is seen now.
    const bool restarted = playing && otherProcesses;
    if (playing == app.playing && !restarted) {
        if (read > app.changedAfterRead) app.stopUnseen = false;
        return;
    }
    // 3. A change was known after the read began (its process told it): the
    //    read took what played before it.
    if (read <= app.changedAfterRead) return;
    // 4. Not playing: a stop its process has not told, or told only as a
    //    start (its state read once it ran again).
    if (!playing) return stopped(app, true);
    // 5. From none of the processes it played from at the last read: it
    //    stopped and started again in between.
    if (restarted) stopped(app, true);
    // 6. Playing again after a stop its process told, with no move of its
    //    streams remembered: its process tells the start too, after a move
    //    that may be on its way.
    if (app.stopUnseen && !app.move) {
        app.playing = true;
        app.stopUnseen = false;
        app.startUntold = true;
        app.changedAfterRead = readsStarted_;
        return;
    }
    started(id, app);
}

void SoundOnsets::noteStartedPlaying(const std::string& id)
{
    assertOnQueue(host_.stateQueue());
    // Each alert sound is news, however many play at once.
    if (id == AudioOnsetPolicy::alertSourceID) return noteAlertOnset();
    Playback& app = playback_[id];
    if (app.startUntold) return settleUntoldStart(id, app);
    started(id, app);
}

// A start, as its process told it or a read found it: news unless a step
// says otherwise, in order.
void SoundOnsets::started(const std::string& id, Playback& app)
{
    // 1. It plays already, no stop known since: a stop and a start both told
    //    as starts (a process's state is read when its change is told), a
    //    read that finds it playing after its start was told, or another of
    //    its processes joining. A process that ends and one that starts in
    //    its place is told by the reads (`restarted`).
    if (app.playing) return;
    app.playing = true;
    app.stopUnseen = false;
    app.changedAfterRead = readsStarted_;
    // 2. Before the first read nothing is known of what played already.
    if (!firstRead_) return;
    // 3. The alert sound's process is news each time it starts.
    if (id == AudioOnsetPolicy::alertSourceID) return noteAlertOnset();
    // 4. A move of its streams is remembered (taking it under control,
    //    rebuilding its tap, letting it go, another program's move): this
    //    ends the stop the move made, whether or not that stop was told.
    if (app.move) return;
    noteSoundOnset(id);
}

// The start a read found before its process told it, once its process
// has told a word since (or the next read has looked): news unless a move
// of its streams is remembered by then.
void SoundOnsets::settleUntoldStart(const std::string& id, Playback& app)
{
    app.startUntold = false;
    if (!firstRead_ || app.move) return;
    noteSoundOnset(id);
}

void SoundOnsets::noteStoppedPlaying(const std::string& id)
{
    assertOnQueue(host_.stateQueue());
    Playback& app = playback_[id];
    // A start a read found, and stopped before its process told it.
    if (app.startUntold) settleUntoldStart(id, app);
    stopped(app, false);
}

void SoundOnsets::stopped(Playback& app, bool seenByRead)
{
    if (!app.playing) return;
    app.playing = false;
    app.stopUnseen = !seenByRead;
    app.changedAfterRead = readsStarted_;
    if (app.move) app.move->stopped = true;
}

// A move remembered is over for a read begun after it was done that finds
// the stream playing again (or never stopped) where it was sent: into its
// tap, which has carried its sound since.
bool SoundOnsets::moveIsOver(const std::string& id, const Playback& app, bool playing, std::uint64_t read) const
{
    if (!app.move || !app.move->done || read <= app.move->doneAfterRead) return false;
    if (!playing && app.move->stopped) return false;
    const auto tap = host_.tapHost().workerFacts(id);
    return !tap || tap->lastRawAudioAt >= app.move->doneAt;
}

void SoundOnsets::noteOwnRelink(const std::string& id, bool begun)
{
    assertOnQueue(host_.stateQueue());
    const auto found = playback_.find(id);
    if (found == playback_.end()) return;
    Playback& app = found->second;
    if (!begun) return endMove(app);
    // A start a read found before the runtime began to move the streams
    // is not the move's.
    if (app.startUntold) settleUntoldStart(id, app);
    beginMove(app);
}

void SoundOnsets::noteStreamsMoved(const std::string& id)
{
    const auto found = playback_.find(id);
    if (found == playback_.end()) return;
    Playback& app = found->second;
    // A move of the runtime's own still under way ends as it does.
    if (app.move && !app.move->done) return;
    // Told once the streams play to other devices: a start a read found
    // before this may be the move's.
    beginMove(app);
    endMove(app);
    // The read the move asks for may start before the stream's stop and
    // start on the way are told: the move is over for the read after it.
    if (app.move) ++app.move->doneAfterRead;
}

void SoundOnsets::beginMove(Playback& app)
{
    if (app.move) {
        app.move->done = false;
        return;
    }
    // Only a stream that plays can be stopped by it. One that stopped since
    // it was last known to play, with no read recorded since (its worker
    // died, say, or the move's own stop was told first), is counted as
    // stopped by it: the move ends that stop.
    if (!app.playing && !app.stopUnseen) return;
    app.move = Move{.stopped = !app.playing};
}

void SoundOnsets::endMove(Playback& app)
{
    if (!app.move) return;
    app.move->done = true;
    app.move->doneAfterRead = readsStarted_;
    app.move->doneAt = host_.environment().now1970();
}

void SoundOnsets::noteSoundOnset(const std::string& source)
{
    if (source == AudioOnsetPolicy::alertSourceID) return noteAlertOnset();
    const std::optional<std::string> front = host_.environment().frontmostBundleID();
    onsetEvents_[source] = AudioOnset{source, host_.environment().now1970(), AudioOnset::Kind::app, front, std::nullopt};
}

void SoundOnsets::noteAlertOnset()
{
    const double now = host_.environment().now1970();
    const std::optional<std::string> front = host_.environment().frontmostBundleID();
    const std::string id(AudioOnsetPolicy::alertOnsetID);
    onsetEvents_[id] = AudioOnset{id, now, AudioOnset::Kind::alert, front, std::string("System alert sound")};
    Log::info("tolvan: alert sound played while " + front.value_or("unknown") + " was in front");
}

void SoundOnsets::pruneOnsets(double now)
{
    std::erase_if(onsetEvents_, [&](const auto& entry) { return now - entry.second.startedAt > onsetKeptSeconds; });
}

void SoundOnsets::noteOutputMove(const std::string& uid, const std::string& name)
{
    const std::string id = "output:" + uid;
    onsetEvents_[id] = AudioOnset{id, host_.environment().now1970(), AudioOnset::Kind::output, std::nullopt, name};
    pruneOnsets(host_.environment().now1970());
}

void SoundOnsets::forget(const std::string& bundleID)
{
    onsetEvents_.erase(bundleID);
    Playback& app = playback_[bundleID];
    app.move.reset();
    app.startUntold = false;
    stopped(app, false);
    app.changedAfterRead = readsStarted_;
}

std::vector<AudioOnset> SoundOnsets::currentAudioOnsets() const
{
    const auto configHeld = host_.config();
    const TolvanConfig& config = *configHeld;
    // Every status asks for them: each onset in the trail is copied once,
    // straight into the list (as AudioOnsetPolicy::trail keeps them).
    const double now = host_.environment().now1970();
    std::vector<AudioOnset> onsets;
    onsets.reserve(onsetEvents_.size());
    for (const auto& [key, onset] : onsetEvents_) {
        if (now - onset.startedAt > AudioOnsetPolicy::trailWindow) continue;
        const bool hidden = std::find(config.hiddenAppIDs.begin(), config.hiddenAppIDs.end(), onset.id)
                            != config.hiddenAppIDs.end();
        if (onset.isApp() && hidden) continue;
        onsets.push_back(onset);
    }
    MixerListOrder::onsetOrder(onsets);
    return onsets;
}

} // namespace tolvan
