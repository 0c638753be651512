#include "Platform/Plugins/PCMBuffer.hpp"

#include <algorithm>
#include <limits>
#include <new>

namespace platform::plugins {

std::unique_ptr<PCMBuffer> PCMBuffer::make(const AudioFormat& format, std::uint32_t frameCapacity)
{
    if (format.isInterleaved() || frameCapacity == 0) return nullptr;
    if (std::uint64_t{frameCapacity} * sizeof(float) > std::numeric_limits<std::uint32_t>::max()) return nullptr;
    try {
        return std::unique_ptr<PCMBuffer>(new PCMBuffer(format, frameCapacity));
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::length_error&) {
        return nullptr;
    }
}

PCMBuffer::PCMBuffer(const AudioFormat& format, std::uint32_t frameCapacity)
    : format_(format)
    , frameCapacity_(frameCapacity)
    , samples_(std::size_t{frameCapacity} * format.channelCount(), 0.0f)
{
    const std::uint32_t channels = format.channelCount();
    channelPointers_.resize(channels);
    buffers_.resize(channels);
    for (std::uint32_t c = 0; c < channels; ++c) {
        channelPointers_[c] = samples_.data() + std::size_t{c} * frameCapacity;
        buffers_[c] = ChannelBuffer{1, 0, channelPointers_[c]};
    }
    list_.buffers = std::span<ChannelBuffer>(buffers_);
}

void PCMBuffer::setFrameLength(std::uint32_t frames)
{
    frameLength_ = std::min(frames, frameCapacity_);
    for (std::size_t c = 0; c < buffers_.size(); ++c) {
        buffers_[c].data = channelPointers_[c];
        buffers_[c].dataByteSize = frameLength_ * static_cast<std::uint32_t>(sizeof(float));
    }
}

} // namespace platform::plugins
