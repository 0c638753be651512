#pragma once

// What one cycle of processing an application's audio carries, planar as the
// graph's ports give it: the tap's channels to read and the device's channels
// to fill, one pointer each, a frame count, and when the cycle began.
//
// The cycle is a view of buffers its backend owns (nothing is allocated to
// pass it on); a backend whose buffers are laid out otherwise converts them
// at its own edge.

#include <cstdint>
#include <functional>
#include <span>

namespace platform::audio {

struct AudioCycle {
    // The tap's channels (what it hears), `frames` samples each, in its
    // layout's order; none in a cycle whose tap is not heard (the cycle
    // then writes silence).
    std::span<const float* const> input;
    // The device's channels, `frames` samples each, in its layout's order.
    // They do not arrive zeroed: the cycle writes every sample.
    std::span<float* const> output;
    std::uint32_t frames = 0;
    // When the cycle began, in nanoseconds of the monotonic clock.
    std::uint64_t hostTime = 0;
};

// Runs one cycle on the backend's audio thread.
using AudioCycleFunction = std::function<void(const AudioCycle& cycle)>;

} // namespace platform::audio
