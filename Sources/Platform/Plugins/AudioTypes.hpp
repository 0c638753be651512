#pragma once

// Plain types of the render interface: status codes, render times and the
// planar buffers through which audio travels in and out of a unit.

#include <cstdint>
#include <span>

namespace platform::plugins {

// What a call of this layer answers: renderOK, or why it failed.
using RenderStatus = std::int32_t;
inline constexpr RenderStatus renderOK = 0;

// The failures a render call itself answers (its own numbers).
namespace status {
inline constexpr RenderStatus renderResourcesNotAllocated = -1801;
inline constexpr RenderStatus tooManyFramesToProcess = -1802;
inline constexpr RenderStatus invalidBus = -1803;
inline constexpr RenderStatus invalidBuffers = -1804;
inline constexpr RenderStatus busDisabled = -1805;
} // namespace status

// Flags passed along a render call; none are defined yet, the field is
// carried for callers that pass it on.
using RenderActionFlags = std::uint32_t;

// Where a render call's first frame lies: its sample position and host time,
// each meaningful only when its flag is set.
struct RenderTime {
    static constexpr std::uint32_t sampleTimeValid = 1u << 0;
    static constexpr std::uint32_t hostTimeValid = 1u << 1;

    double sampleTime = 0;
    std::uint64_t hostTime = 0;
    std::uint32_t flags = 0;
};

// One channel of deinterleaved 32-bit float samples: `dataByteSize` bytes at
// `data` (4 bytes per frame).
struct ChannelBuffer {
    std::uint32_t numberChannels = 1;
    std::uint32_t dataByteSize = 0;
    void* data = nullptr;
};

// A view of the buffers of one bus; whoever made the view owns the memory.
struct PlanarBuffers {
    std::span<ChannelBuffer> buffers;

    std::uint32_t numberBuffers() const { return static_cast<std::uint32_t>(buffers.size()); }
};

} // namespace platform::plugins
