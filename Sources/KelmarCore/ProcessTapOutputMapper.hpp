#pragma once

#include <cstdint>

namespace kelmar::ProcessTapOutputMapper {

// The value to write into output channel `channel` of an output with
// `destinationChannels` channels for one stereo sample pair: the mean of
// both on a mono output, left and right on the first two channels otherwise,
// 0 for every further channel and for a channel outside the output.
float sample(float left, float right, std::int64_t channel, std::int64_t destinationChannels);

} // namespace kelmar::ProcessTapOutputMapper
