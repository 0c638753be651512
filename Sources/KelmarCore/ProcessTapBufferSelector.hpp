#pragma once

// Decisions for reading a process tap through its private aggregate device:
// which input buffer carries the tapped audio, which input streams the
// device's I/O procedure should receive, and what buffer size to ask for.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kelmar::ProcessTapBufferSelector {

// `target` limited to minimum ... maximum; the target unchanged when the
// range is unusable (maximum below minimum, or minimum below 1).
std::int64_t preferredFrameSize(std::int64_t minimum, std::int64_t maximum, std::int64_t target);

// The buffer to read, given each input buffer's channel count in stream
// order: the last stereo buffer, else the last buffer with any channel,
// else none.
std::optional<std::int64_t> index(std::span<const std::int64_t> channelCounts);

// One flag per buffer: 1 for the buffer `index` picks, 0 for all others.
std::vector<std::uint32_t> inputStreamUsage(std::span<const std::int64_t> channelCounts);

} // namespace kelmar::ProcessTapBufferSelector
