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
    // What plays at the first read is no onset.
    if (!firstRead_) {
        firstRead_ = true;
    } else {
        auto started = AudioOnsetPolicy::newPlaying(previouslyPlaying_, playing);
        for (const auto& id : restarted)
            if (playing.contains(id)) started.insert(id);
        for (const auto& id : started) noteStarted(id);
    }
    for (const auto& id : previouslyPlaying_)
        if (!playing.contains(id)) noteStoppedPlaying(id);
    previouslyPlaying_ = playing;
    playingNow_ = playing;
    // A move of the runtime's own is over for a read started after it was
    // done, once the stream plays again (or never stopped) where it was
    // sent: into its tap, which has carried its sound since.
    std::erase_if(ownRelinks_, [&](const auto& entry) {
        const OwnRelink& relink = entry.second;
        if (!relink.done || read <= relink.doneAfterRead) return false;
        if (!playing.contains(entry.first) && relink.stopped) return false;
        const auto tap = host_.tapHost().workerFacts(entry.first);
        return !tap || tap->lastRawAudioAt >= relink.doneAt;
    });
    pruneOnsets(host_.environment().now1970());
}

void SoundOnsets::noteStartedPlaying(const std::string& id)
{
    assertOnQueue(host_.stateQueue());
    // Told of an application already playing, with no stop told since: a
    // process's state is read when its change is told, so a stop and a
    // start (a move's) can both be told as starts. A process that ends and
    // one that starts in its place is told by the reads (`restarted`).
    if (id != AudioOnsetPolicy::alertSourceID && playingNow_.contains(id)) return;
    noteStarted(id);
}

void SoundOnsets::noteStarted(const std::string& id)
{
    // Each alert sound is news.
    if (id == AudioOnsetPolicy::alertSourceID) return noteAlertOnset();
    playingNow_.insert(id);
    // Before the first read nothing is known of what played already.
    if (!firstRead_) return;
    // Taking an application under control, rebuilding its tap or letting it
    // go moves its streams, which may stop running for a moment: a start
    // while the move is remembered is no news, whether or not its stop was
    // told. A move is remembered only for an application that played when
    // it began.
    if (ownRelinks_.contains(id)) return;
    noteSoundOnset(id);
}

void SoundOnsets::noteStoppedPlaying(const std::string& id)
{
    assertOnQueue(host_.stateQueue());
    playingNow_.erase(id);
    if (const auto relink = ownRelinks_.find(id); relink != ownRelinks_.end()) relink->second.stopped = true;
}

void SoundOnsets::noteOwnRelink(const std::string& id, bool begun)
{
    assertOnQueue(host_.stateQueue());
    const auto relink = ownRelinks_.find(id);
    if (!begun) {
        if (relink == ownRelinks_.end()) return;
        relink->second.done = true;
        relink->second.doneAfterRead = readsStarted_;
        relink->second.doneAt = host_.environment().now1970();
        return;
    }
    if (relink != ownRelinks_.end()) {
        relink->second.done = false;
        return;
    }
    // Only a stream that plays can be stopped by it. One that the last read
    // found playing and that has stopped since (its worker died, say) is
    // counted as stopped by it: the runtime's rebuild ends that stop.
    const bool playedAtRead = previouslyPlaying_.contains(id);
    if (!playedAtRead && !playingNow_.contains(id)) return;
    ownRelinks_[id] = OwnRelink{.stopped = playedAtRead && !playingNow_.contains(id)};
}

void SoundOnsets::noteStreamsMoved(const std::string& id)
{
    // A move of the runtime's own still under way ends as it does.
    if (const auto relink = ownRelinks_.find(id); relink != ownRelinks_.end() && !relink->second.done) return;
    noteOwnRelink(id, true);
    noteOwnRelink(id, false);
    // The read the move asks for may start before the stream's stop and
    // start on the way are told: the move is over for the read after it.
    if (const auto relink = ownRelinks_.find(id); relink != ownRelinks_.end()) ++relink->second.doneAfterRead;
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
    ownRelinks_.erase(bundleID);
    playingNow_.erase(bundleID);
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
