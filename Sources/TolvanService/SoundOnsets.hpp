#pragma once

// What the runtime remembers of sound starting: applications that began
// playing (with the application in front at that moment), the system's
// alert sound and the runtime's own moves of audio to an output, kept for
// the status's onset trail; and which applications were heard within the
// last 2.5 s, so a short gap in playback does not flip the smart features.
//
// Lives on the runtime's state queue.

#include "TolvanCore/AudioOnset.hpp"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tolvan {

class TolvanRuntime;

class SoundOnsets {
public:
    using BundleIDs = std::set<std::string>;

    static constexpr std::uint64_t audibleHoldNanos = 2'500'000'000;
    static constexpr double onsetKeptSeconds = 302.0;

    explicit SoundOnsets(TolvanRuntime& runtime);
    SoundOnsets(const SoundOnsets&) = delete;
    SoundOnsets& operator=(const SoundOnsets&) = delete;

    // The playing applications of a discovery read; what plays at the first
    // read is no onset.
    void recordPlaybackOnsets(const BundleIDs& playing);
    void noteSoundOnset(const std::string& source);
    // One of the system's alert sounds started: by its process's name on
    // hosts whose alert sounds have one (see noteSoundOnset), else as the
    // hardware says (kAudioHardwarePropertyAlertSounding).
    void noteAlertOnset();
    void noteOutputMove(const std::string& uid, const std::string& name);
    void forget(const std::string& bundleID);
    // The trail for the status, newest first, hidden applications left out.
    std::vector<AudioOnset> currentAudioOnsets() const;
    // Applications seen playing within the last 2.5 s, hidden ones left out.
    BundleIDs stableAudible(const BundleIDs& current);

private:
    void pruneOnsets(double now);

    TolvanRuntime& runtime_;
    // State queue only.
    bool playingSeeded_ = false;
    BundleIDs previouslyPlaying_;
    std::map<std::string, AudioOnset> onsetEvents_;
    std::map<std::string, std::uint64_t> audibleLastSeen_;
};

} // namespace tolvan
