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

void SoundOnsets::recordPlaybackOnsets(const BundleIDs& playing)
{
    assertOnQueue(runtime_.serialQueue());
    if (!playingSeeded_) {
        // What already plays when the service starts is no onset.
        previouslyPlaying_ = playing;
        playingSeeded_ = true;
        return;
    }
    for (const auto& id : AudioOnsetPolicy::newPlaying(previouslyPlaying_, playing)) noteSoundOnset(id);
    previouslyPlaying_ = playing;
    pruneOnsets(runtime_.now1970());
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
    Log::info("tolvan: macOS alert sound played while " + front.value_or("unknown") + " was in front");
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
