#pragma once

// Plain types of the render interface: status codes, time stamps and the
// buffer lists through which audio travels in and out of a unit.

#include <cstdint>
#include <span>

namespace platform::plugins {

// What a call of this layer answers: noErr, or why it failed.
using Status = std::int32_t;
inline constexpr Status noErr = 0;

// The failures a render call itself answers (its own numbers).
namespace status {
inline constexpr Status renderResourcesNotAllocated = -1801;
inline constexpr Status tooManyFramesToProcess = -1802;
inline constexpr Status invalidBus = -1803;
inline constexpr Status invalidBufferList = -1804;
inline constexpr Status busDisabled = -1805;
} // namespace status

// Flags passed along a render call; none are defined by the stand-in, the
// field is carried for callers that pass it on.
using RenderActionFlags = std::uint32_t;

struct AudioTimeStamp {
    static constexpr std::uint32_t sampleTimeValid = 1u << 0;
    static constexpr std::uint32_t hostTimeValid = 1u << 1;

    double sampleTime = 0;
    std::uint64_t hostTime = 0;
    std::uint32_t flags = 0;
};

// One channel of deinterleaved 32-bit float samples: `dataByteSize` bytes at
// `data` (4 bytes per frame).
struct AudioBuffer {
    std::uint32_t numberChannels = 1;
    std::uint32_t dataByteSize = 0;
    void* data = nullptr;
};

// A view of the buffers of one bus; whoever made the list owns the memory.
struct AudioBufferList {
    std::span<AudioBuffer> buffers;

    std::uint32_t numberBuffers() const { return static_cast<std::uint32_t>(buffers.size()); }
};

} // namespace platform::plugins
