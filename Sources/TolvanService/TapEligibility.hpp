#pragma once

// Which applications may get a tap now. One pure function of the audio
// snapshot, the configuration and the engine's state, used by every path
// that publishes the eligibility (a discovery read, the watchdog, a process
// that starts playing), so they can never disagree.

#include "TolvanService/RuntimeSnapshots.hpp"

#include <functional>
#include <set>
#include <string>

namespace tolvan {

struct TolvanConfig;

namespace TapEligibility {

using BundleIDs = std::set<std::string>;

// What the eligibility reads of the engine.
struct EngineFacts {
    bool soloActive = false;
    BundleIDs soloed;
};

// The runtime's own bookkeeping of output taps.
struct OutputFacts {
    // Applications let in by their playback (kept until released idle or gone).
    BundleIDs outputEligible;
    // Released idle while still playing: kept out until their playback stops.
    BundleIDs suppressedUntilPlaybackStops;
};

// The applications a Solo silences: while it is on, every smart candidate
// outside it that plays audio (running or paused); a client that only
// records is no part of what the user hears and is left alone.
BundleIDs soloSilenced(const AudioActivityMap& audio, const EngineFacts& engine,
                       const std::function<bool(const std::string&)>& isSmartCandidate);

// Applications that keep a tap whether or not they play: those whose stored
// settings need one (and those a Solo silences), among those that have audio
// processes.
BundleIDs standingControl(const AudioActivityMap& audio, const TolvanConfig& config, const EngineFacts& engine,
                          const std::function<bool(const std::string&)>& isSmartCandidate);

// outputEligible ∪ (playing − suppressed) ∪ standingControl.
BundleIDs creationEligible(const AudioActivityMap& audio, const TolvanConfig& config, const EngineFacts& engine,
                           const OutputFacts& output,
                           const std::function<bool(const std::string&)>& isSmartCandidate);

} // namespace TapEligibility

} // namespace tolvan
