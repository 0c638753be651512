#pragma once

#include "Platform/Plugins/AudioFormat.hpp"
#include "Platform/Plugins/AudioTypes.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::plugins {

// A buffer of deinterleaved float audio with room for `frameCapacity` frames
// per channel. `frameLength` frames of it are valid; the planar buffers report
// that many bytes per channel.
class PCMBuffer {
public:
    // None when the format is interleaved, the capacity is 0, a channel would
    // not fit in a channel buffer (more than 4 GiB) or the memory is not there.
    static std::unique_ptr<PCMBuffer> make(const AudioFormat& format, std::uint32_t frameCapacity);

    PCMBuffer(const PCMBuffer&) = delete;
    PCMBuffer& operator=(const PCMBuffer&) = delete;

    const AudioFormat& format() const { return format_; }
    std::uint32_t frameCapacity() const { return frameCapacity_; }
    std::uint32_t frameLength() const { return frameLength_; }
    // Limited to the capacity. Also sets every buffer's byte size.
    void setFrameLength(std::uint32_t frames);

    // One pointer per channel, each to `frameCapacity` floats.
    float* const* floatChannelData() { return channelPointers_.data(); }
    const float* const* floatChannelData() const { return channelPointers_.data(); }

    // A view of the channels as planar buffers. A render call may change the
    // byte sizes it holds; `setFrameLength` sets them again.
    PlanarBuffers& mutablePlanarBuffers() { return list_; }

private:
    PCMBuffer(const AudioFormat& format, std::uint32_t frameCapacity);

    AudioFormat format_;
    std::uint32_t frameCapacity_;
    std::uint32_t frameLength_ = 0;
    std::vector<float> samples_;
    std::vector<float*> channelPointers_;
    std::vector<ChannelBuffer> buffers_;
    PlanarBuffers list_;
};

} // namespace platform::plugins
