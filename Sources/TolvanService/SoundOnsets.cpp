#include "TolvanService/SoundOnsets.hpp"

#include "TolvanService/Log.hpp"
#include "TolvanService/QueueConfinement.hpp"
#include "TolvanService/TolvanRuntime.hpp"

#include "TolvanCore/AudioOnsetPolicy.hpp"
#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/TolvanConfig.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"

#include <algorithm>

namespace tolvan {

SoundOnsets::SoundOnsets(TolvanRuntime& runtime) : runtime_(runtime) {}

SoundOnsets::BundleIDs SoundOnsets::stableAudible(const BundleIDs& current)
{
    assertOnQueue(runtime_.serialQueue());
    const std::uint64_t now = runtime_.environment().uptimeNanos();
    for (const auto& id : current) audibleLastSeen_[id] = now;
    const TolvanConfig config = runtime_.engine().config();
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

bool SoundOnsets::lately(std::uint64_t at, std::uint64_t now) { return at <= now && now - at <= audibleHoldNanos; }

void SoundOnsets::recordPlaybackOnsets(const BundleIDs& playing)
{
    assertOnQueue(runtime_.serialQueue());
    const std::uint64_t now = runtime_.environment().uptimeNanos();
    // What plays at the first read is no onset.
    if (!firstRead_)
        firstRead_ = now;
    else
        for (const auto& id : AudioOnsetPolicy::newPlaying(previouslyPlaying_, playing)) noteStartedPlaying(id);
    for (const auto& id : previouslyPlaying_)
        if (!playing.contains(id)) noteStoppedPlaying(id);
    previouslyPlaying_ = playing;
    std::erase_if(stoppedPlaying_, [&](const auto& entry) { return !lately(entry.second, now); });
    pruneOnsets(runtime_.now1970());
}

void SoundOnsets::noteStartedPlaying(const std::string& id)
{
    assertOnQueue(runtime_.serialQueue());
    // Each alert sound is news. An application is not, when it starts
    // within the audible hold of the first read (the first reads miss the
    // streams that a service that just stopped, or this one, relinks) or of
    // the moment it was found silent: taking an application under control
    // relinks its streams, which stop running for a moment, and a player
    // pauses between tracks.
    if (id == AudioOnsetPolicy::alertSourceID) return noteAlertOnset();
    const std::uint64_t now = runtime_.environment().uptimeNanos();
    const auto stopped = stoppedPlaying_.find(id);
    const bool resumed = stopped != stoppedPlaying_.end() && lately(stopped->second, now);
    const bool starting = !firstRead_ || lately(*firstRead_, now);
    if (!resumed && !starting) noteSoundOnset(id);
}

void SoundOnsets::noteStoppedPlaying(const std::string& id)
{
    assertOnQueue(runtime_.serialQueue());
    stoppedPlaying_[id] = runtime_.environment().uptimeNanos();
}

void SoundOnsets::noteSoundOnset(const std::string& source)
{
    if (source == AudioOnsetPolicy::alertSourceID) return noteAlertOnset();
    const std::optional<std::string> front = runtime_.environment().frontmostBundleID();
    onsetEvents_[source] = AudioOnset{source, runtime_.now1970(), AudioOnset::Kind::app, front, std::nullopt};
}

void SoundOnsets::noteAlertOnset()
{
    const double now = runtime_.now1970();
    const std::optional<std::string> front = runtime_.environment().frontmostBundleID();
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
    onsetEvents_[id] = AudioOnset{id, runtime_.now1970(), AudioOnset::Kind::output, std::nullopt, name};
    pruneOnsets(runtime_.now1970());
}

void SoundOnsets::forget(const std::string& bundleID) { onsetEvents_.erase(bundleID); }

std::vector<AudioOnset> SoundOnsets::currentAudioOnsets() const
{
    const TolvanConfig config = runtime_.engine().config();
    std::vector<AudioOnset> onsets;
    for (const auto& [key, onset] : onsetEvents_) {
        const bool hidden = std::find(config.hiddenAppIDs.begin(), config.hiddenAppIDs.end(), onset.id)
                            != config.hiddenAppIDs.end();
        if (onset.isApp() && hidden) continue;
        onsets.push_back(onset);
    }
    return AudioOnsetPolicy::trail(onsets, runtime_.now1970());
}

} // namespace tolvan
