#pragma once

#include <cstdint>
#include <optional>

namespace platform::plugins {

// The format of one bus: 32-bit float samples, deinterleaved (one buffer per
// channel) unless `interleaved`.
class AudioFormat {
public:
    // Formats above this many channels are not offered.
    static constexpr std::uint32_t maximumChannelCount = 64;

    // The standard format: deinterleaved 32-bit float at `sampleRate` with
    // `channels` channels. None for a rate that is not a finite number above
    // 0, or a channel count of 0 or above `maximumChannelCount`.
    static std::optional<AudioFormat> standard(double sampleRate, std::uint32_t channels);

    double sampleRate() const { return sampleRate_; }
    std::uint32_t channelCount() const { return channelCount_; }
    bool isInterleaved() const { return interleaved_; }
    // Bytes of one frame in one buffer: 4 when deinterleaved.
    std::uint32_t bytesPerFrame() const { return interleaved_ ? 4 * channelCount_ : 4; }

    bool operator==(const AudioFormat&) const = default;

    // An interleaved format; no unit of the stand-in accepts it, it exists so
    // that a refused format can be asked for.
    static std::optional<AudioFormat> interleavedFloat(double sampleRate, std::uint32_t channels);

private:
    AudioFormat(double sampleRate, std::uint32_t channels, bool interleaved)
        : sampleRate_(sampleRate), channelCount_(channels), interleaved_(interleaved)
    {
    }

    double sampleRate_;
    std::uint32_t channelCount_;
    bool interleaved_;
};

} // namespace platform::plugins
