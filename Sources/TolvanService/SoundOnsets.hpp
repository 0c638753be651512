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
#include <optional>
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

    // The playing applications of a discovery read; what starts within the
    // audible hold of the first read is no onset, nor what resumes within
    // the hold of a read that found it silent.
    void recordPlaybackOnsets(const BundleIDs& playing);
    // An application started or stopped playing, as its process says: a
    // start is an onset unless it resumes a short gap or comes with the
    // service's first reads (see recordPlaybackOnsets).
    void noteStartedPlaying(const std::string& id);
    void noteStoppedPlaying(const std::string& id);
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
    static bool lately(std::uint64_t at, std::uint64_t now);

    TolvanRuntime& runtime_;
    // State queue only.
    std::optional<std::uint64_t> firstRead_;
    BundleIDs previouslyPlaying_;
    // When each application was found silent after it played, within the
    // hold.
    std::map<std::string, std::uint64_t> stoppedPlaying_;
    std::map<std::string, AudioOnset> onsetEvents_;
    std::map<std::string, std::uint64_t> audibleLastSeen_;
};

} // namespace tolvan
