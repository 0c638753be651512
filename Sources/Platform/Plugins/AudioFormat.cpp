#include "Platform/Plugins/AudioFormat.hpp"

#include <cmath>

namespace platform::plugins {

namespace {
bool usable(double sampleRate, std::uint32_t channels)
{
    return std::isfinite(sampleRate) && sampleRate > 0 && channels >= 1
        && channels <= AudioFormat::maximumChannelCount;
}
} // namespace

std::optional<AudioFormat> AudioFormat::standard(double sampleRate, std::uint32_t channels)
{
    if (!usable(sampleRate, channels)) return std::nullopt;
    return AudioFormat(sampleRate, channels, false);
}

std::optional<AudioFormat> AudioFormat::interleavedFloat(double sampleRate, std::uint32_t channels)
{
    if (!usable(sampleRate, channels)) return std::nullopt;
    return AudioFormat(sampleRate, channels, true);
}

} // namespace platform::plugins
