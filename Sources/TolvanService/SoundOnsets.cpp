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
    // What plays at the first read is no onset, and owes no word: it
    // played already.
    if (!firstRead_)
        for (auto& [id, app] : playback_) app.wordsOwed = 0;
    firstRead_ = true;
    for (auto& [id, app] : playback_)
        if (moveIsOver(id, app, playing.contains(id), read)) app.move.reset();
    // Silent, with nothing owed or under way and no change newer than this
    // read: known as well as an application never heard.
    std::erase_if(playback_, [&](const auto& entry) {
        const Playback& app = entry.second;
        return !app.playing && app.wordsOwed == 0 && !app.stopRecent && !app.moveSpent && !app.move
               && read > app.changedAfterRead;
    });
    pruneOnsets(host_.environment().now1970());
}

// What read number `read` found of one application, in order.
void SoundOnsets::readFound(const std::string& id, Playback& app, bool playing, bool otherProcesses, std::uint64_t read)
{
    // 1. The second read begun after its last stop is recorded: a move told
    //    from now on is not what stopped it, and a start held since is news.
    if (app.stopRecent && read > app.stoppedAfterRead + 1) {
        app.stopRecent = false;
        if (app.startHeld) settleHeldStart(id, app);
    }
    // 2. A word owed since before the read before this one is lost, and a
    //    move's stop and start are told by then.
    if (read > app.owedAfterRead + 1) app.wordsOwed = 0;
    if (read > app.moveSpentAfterRead + 1) app.moveSpent = false;
    // 3. Playing or not as known, from the same processes: nothing new.
    const bool restarted = playing && otherProcesses;
    if (playing == app.playing && !restarted) return;
    // 4. A change was known, or its process told a word, after the read
    //    began: the read took what played before it. Silent, it saw a stop
    //    told only as a start, if it began after the change before it.
    if (read <= app.changedAfterRead) {
        if (!playing && app.stopUnseen && read > app.stopUnseenAfterRead) app.stopUnseen = false;
        return;
    }
    // 5. From none of the processes it played from at the last read: it
    //    stopped and started again in between, which no move does.
    if (restarted) {
        if (app.startHeld) return settleHeldStart(id, app);
        stopped(id, app);
        return started(id, app);
    }
    // 6. A change its process has not told yet: its word is owed.
    app.exited = app.exited && !playing;
    if (playing)
        knownEarly(id, app);
    else
        stopped(id, app);
    owe(app);
}

void SoundOnsets::owe(Playback& app)
{
    ++app.wordsOwed;
    app.owedAfterRead = readsStarted_;
}

void SoundOnsets::noteStartedPlaying(const std::string& id)
{
    assertOnQueue(host_.stateQueue());
    // Each alert sound is news, however many play at once.
    if (id == AudioOnsetPolicy::alertSourceID) return noteAlertOnset();
    processTold(id, playback_[id], true);
}

void SoundOnsets::noteStoppedPlaying(const std::string& id)
{
    assertOnQueue(host_.stateQueue());
    processTold(id, playback_[id], false);
}

void SoundOnsets::noteChangedPlaying(const std::string& id)
{
    assertOnQueue(host_.stateQueue());
    processTold(id, playback_[id], std::nullopt);
}

// One word of its process: the next change, told with the state read as it
// is told, or with none where it could not be read.
void SoundOnsets::processTold(const std::string& id, Playback& app, std::optional<bool> playing)
{
    // 1. It exited: a stop told after is its exit's, as is a change whose
    //    state its process, gone, could not tell.
    if (std::exchange(app.exited, false) && !playing.value_or(false)) return;
    const std::uint64_t before = app.changedAfterRead;
    app.changedAfterRead = readsStarted_;
    bool stopUnseen = false;
    // 2. The word owed for the oldest change known before its word (they
    //    alternate): a start held until then is settled by it.
    if (app.wordsOwed > 0) {
        const bool toPlaying = app.playing == (app.wordsOwed % 2 == 1);
        if (--app.wordsOwed > 0) return;
        if (toPlaying && app.startHeld) settleHeldStart(id, app);
    } else if (app.playing) {
        // 3. A change not known before, told by its own word.
        stopped(id, app);
        stopUnseen = playing.value_or(false);
    } else {
        started(id, app);
    }
    // 4. Read once it changed again since (a stop told once the stream runs
    //    again, a start once it stopped again): that change's own word is
    //    to come. A word with no state read says nothing of that.
    if (!playing || *playing == app.playing) return;
    if (*playing)
        knownEarly(id, app);
    else
        stopped(id, app);
    owe(app);
    // A stop told only as a start: nothing saw it stop yet.
    if (stopUnseen && app.startHeld) {
        app.stopUnseen = true;
        app.stopUnseenAfterRead = before;
    }
}

// A start, told by its own word or found by a read with no recent stop:
// news unless a step says otherwise, in order.
void SoundOnsets::started(const std::string& id, Playback& app)
{
    if (app.playing) return;
    app.playing = true;
    app.stopRecent = false;
    app.changedAfterRead = readsStarted_;
    // 1. Before the first read nothing is known of what played already.
    if (!firstRead_) return;
    // 2. The alert sound's process is news each time it starts.
    if (id == AudioOnsetPolicy::alertSourceID) return noteAlertOnset();
    // 3. A move of its streams is remembered (taking it under control,
    //    rebuilding its tap, letting it go, another program's move): this
    //    ends the stop the move made, whether or not that stop was told.
    if (explainedByMove(app)) return;
    noteSoundOnset(id);
}

// A start known before its own word: held if it ends a recent stop that no
// remembered move explains (another program's move may be told before its
// word), else a start as any.
void SoundOnsets::knownEarly(const std::string& id, Playback& app)
{
    if (app.playing) return;
    if (!firstRead_ || !app.stopRecent || app.move || id == AudioOnsetPolicy::alertSourceID)
        return started(id, app);
    app.playing = true;
    app.startHeld = true;
    app.changedAfterRead = readsStarted_;
}

// A held start, once its own word is told, a move is, or its stop is no
// longer recent: news unless a move explains it.
void SoundOnsets::settleHeldStart(const std::string& id, Playback& app)
{
    app.startHeld = false;
    app.stopRecent = false;
    const bool stopUnseen = std::exchange(app.stopUnseen, false);
    if (!firstRead_ || explainedByMove(app)) return;
    // A stop and a start told only as starts are no news, but after another
    // program's move that explained a start: the one of them that was not
    // the move's was the application's own.
    if (stopUnseen && !std::exchange(app.moveSpent, false)) return;
    noteSoundOnset(id);
}

void SoundOnsets::stopped(const std::string& id, Playback& app)
{
    if (!app.playing) return;
    // A start held, and stopped before its word.
    if (app.startHeld) settleHeldStart(id, app);
    app.playing = false;
    app.stopRecent = true;
    app.stoppedAfterRead = readsStarted_;
    app.changedAfterRead = readsStarted_;
    if (app.move) app.move->stopped = true;
}

// Whether a move remembered explains a start: another program's explains
// one, its own, and is over then.
bool SoundOnsets::explainedByMove(Playback& app)
{
    if (!app.move) return false;
    if (app.move->byAnotherProgram) {
        app.move.reset();
        app.moveSpent = true;
        app.moveSpentAfterRead = readsStarted_;
    }
    return true;
}

// A move remembered is over for a read begun after it was done that finds
// the stream playing again (or never stopped) where it was sent: into its
// tap, which has carried its sound since.
bool SoundOnsets::moveIsOver(const std::string& id, const Playback& app, bool playing, std::uint64_t read) const
{
    if (!app.move || !app.move->done || read <= app.move->doneAfterRead) return false;
    // Nor for a read older than a change told since.
    if (read <= app.changedAfterRead) return false;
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
    // A start held before the runtime began to move the streams is not
    // the move's.
    if (app.startHeld) settleHeldStart(id, app);
    beginMove(app);
}

void SoundOnsets::noteStreamsMoved(const std::string& id)
{
    const auto found = playback_.find(id);
    if (found == playback_.end()) return;
    Playback& app = found->second;
    // A move of the runtime's own still under way ends as it does.
    if (app.move && !app.move->done) return;
    // Told once the streams play to other devices: a start held (found by
    // a read, or told with the stop before it) is the move's.
    beginMove(app);
    endMove(app);
    if (!app.move) return;
    app.move->byAnotherProgram = true;
    // The read the move asks for may start before the stream's stop and
    // start on the way are told: the move is over for the read after it.
    ++app.move->doneAfterRead;
    if (app.startHeld) settleHeldStart(id, app);
}

void SoundOnsets::beginMove(Playback& app)
{
    if (app.move) {
        app.move->done = false;
        return;
    }
    // Only a stream that plays can be stopped by it. One that stopped
    // recently (its worker died, say, or the move's own stop was told
    // first) is counted as stopped by it: the move ends that stop.
    if (!app.playing && !app.stopRecent) return;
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
    app.startHeld = false;
    app.stopUnseen = false;
    // It stopped, and its processes, gone, tell no more.
    stopped(bundleID, app);
    app.wordsOwed = 0;
    app.exited = true;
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
