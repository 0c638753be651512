#pragma once

// The running processor of one effect slot, as the render chain drives it.
// Its kind's row of EffectKindTable makes it off the audio thread, doing
// every allocation, decoding and filter design there; `process` and
// `latency` then run on the audio thread and neither allocate nor lock.

#include <cstdint>
#include <functional>
#include <span>

namespace kelmar {

struct EffectSlot;

struct EffectProcessor {
    // Processes a stereo block (left, right) in place.
    std::function<void(std::span<float> left, std::span<float> right)> process;
    std::function<std::int64_t()> latency;
    // Hands the processor a changed settings document while audio runs;
    // unset: the kind cannot change in place and is rebuilt.
    std::function<void(const EffectSlot& slot)> retune = nullptr;
};

} // namespace kelmar
