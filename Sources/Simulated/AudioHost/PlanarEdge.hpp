#pragma once

// Where the simulated host's IOProc cycles, interleaved buffer lists of
// streams, meet the audio interface's planar cycle: the tap's stream is
// de-interleaved into one channel each, the caller's cycle fills the
// device's channels, and those are interleaved back into the device's output
// streams. The scratch for both is made with the edge; a cycle allocates,
// locks and logs nothing.

#include "Platform/Audio/AudioCycle.hpp"
#include "Simulated/AudioHost/AudioTypes.hpp"

#include "Support/ZeroPageBuffer.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace platform::audio {

class PlanarEdge {
public:
    // The most channels a side carries; the simulated host's devices have
    // at most this many, and any more would stay silent.
    static constexpr std::size_t maxChannels = 64;

    // `tapBuffer`: which input stream carries the tap. `largestFrames`: the
    // most frames a cycle may carry (a longer one is run in parts of that
    // many). `frames`: the frames of today's cycles, whose scratch is made
    // ready now for `tapChannels` and `outputChannels`.
    PlanarEdge(std::size_t tapBuffer, std::size_t largestFrames, AudioCycleFunction cycle);
    void prepare(std::size_t frames, std::size_t tapChannels, std::size_t outputChannels);

    // One IOProc cycle: every output sample is written.
    void run(const AudioTimeStamp& now, const AudioBufferList& input, AudioBufferList& output) noexcept;

private:
    void runPart(const AudioBuffer* tap, AudioBufferList& output, std::size_t outputChannels, std::size_t offset,
        std::size_t frames, std::uint64_t hostTime) noexcept;

    const std::size_t tapBuffer_;
    const std::size_t largestFrames_;
    const AudioCycleFunction cycle_;
    // Planar, `frames` samples a channel one after another: the tap's
    // channels, and the device's.
    kelmar::ZeroPageBuffer tap_, device_;
    std::array<const float*, maxChannels> tapChannels_{};
    std::array<float*, maxChannels> deviceChannels_{};
};

} // namespace platform::audio
