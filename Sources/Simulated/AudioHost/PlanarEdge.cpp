#include "Simulated/AudioHost/PlanarEdge.hpp"

#include <algorithm>
#include <utility>

namespace platform::audio {

PlanarEdge::PlanarEdge(std::size_t tapBuffer, std::size_t largestFrames, AudioCycleFunction cycle)
    : tapBuffer_(tapBuffer), largestFrames_(std::max<std::size_t>(largestFrames, 1)), cycle_(std::move(cycle)),
      tap_(maxChannels * largestFrames_), device_(maxChannels * largestFrames_)
{
}

void PlanarEdge::prepare(std::size_t frames, std::size_t tapChannels, std::size_t outputChannels)
{
    frames = std::min(frames, largestFrames_);
    tap_.touch(std::min(tapChannels, maxChannels) * frames);
    device_.touch(std::min(outputChannels, maxChannels) * frames);
}

void PlanarEdge::run(const AudioTimeStamp& now, const AudioBufferList& input, AudioBufferList& output) noexcept
{
    // The tap's stream, unless the list lacks it or it carries no data
    // (the cycle then writes silence); the frames of the cycle, from it or
    // from the device's streams.
    const AudioBuffer* tap = tapBuffer_ < input.mNumberBuffers ? &input[static_cast<std::uint32_t>(tapBuffer_)] : nullptr;
    if (tap != nullptr && (tap->mData == nullptr || tap->mNumberChannels == 0)) tap = nullptr;
    std::size_t frames = 0;
    std::size_t outputChannels = 0;
    for (const AudioBuffer& buffer : output) {
        outputChannels += buffer.mNumberChannels;
        if (frames == 0 && buffer.mData != nullptr && buffer.mNumberChannels > 0)
            frames = buffer.mDataByteSize / sizeof(float) / buffer.mNumberChannels;
    }
    if (tap != nullptr) frames = tap->mDataByteSize / sizeof(float) / tap->mNumberChannels;
    outputChannels = std::min(outputChannels, maxChannels);
    const std::uint64_t hostTime = (now.mFlags & kAudioTimeStampHostTimeValid) != 0 ? now.mHostTime : 0;
    for (std::size_t offset = 0; offset < frames; offset += largestFrames_)
        runPart(tap, output, outputChannels, offset, std::min(largestFrames_, frames - offset), hostTime);
}

void PlanarEdge::runPart(const AudioBuffer* tap, AudioBufferList& output, std::size_t outputChannels,
    std::size_t offset, std::size_t frames, std::uint64_t hostTime) noexcept
{
    AudioCycle cycle;
    cycle.frames = static_cast<std::uint32_t>(frames);
    cycle.hostTime = hostTime;
    if (tap != nullptr) {
        const std::size_t stride = tap->mNumberChannels;
        const std::size_t channels = std::min(stride, maxChannels);
        const auto* samples = static_cast<const float*>(tap->mData) + offset * stride;
        for (std::size_t c = 0; c < channels; ++c) {
            float* plane = tap_.data() + c * frames;
            for (std::size_t f = 0; f < frames; ++f) plane[f] = samples[f * stride + c];
            tapChannels_[c] = plane;
        }
        cycle.input = std::span<const float* const>(tapChannels_.data(), channels);
    }
    for (std::size_t c = 0; c < outputChannels; ++c) deviceChannels_[c] = device_.data() + c * frames;
    cycle.output = std::span<float* const>(deviceChannels_.data(), outputChannels);
    if (cycle_) {
        cycle_(cycle);
    } else {
        for (float* channel : cycle.output) std::fill_n(channel, frames, 0.0f);
    }

    // Each stream takes its channels of the device's, in order; a channel
    // past the most the edge carries stays as the world gave it (silent).
    std::size_t first = 0;
    for (AudioBuffer& buffer : output) {
        const std::size_t stride = buffer.mNumberChannels;
        if (buffer.mData == nullptr || stride == 0) {
            first += stride;
            continue;
        }
        const std::size_t room = buffer.mDataByteSize / sizeof(float) / stride;
        const std::size_t n = offset < room ? std::min(frames, room - offset) : 0;
        auto* samples = static_cast<float*>(buffer.mData) + offset * stride;
        for (std::size_t c = 0; c < stride && first + c < outputChannels; ++c) {
            const float* plane = deviceChannels_[first + c];
            for (std::size_t f = 0; f < n; ++f) samples[f * stride + c] = plane[f];
        }
        first += stride;
    }
}

} // namespace platform::audio
