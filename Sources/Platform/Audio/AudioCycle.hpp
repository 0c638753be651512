#pragma once

// What one cycle of processing an application's audio carries: the input
// buffers (what the tap hears) and the output buffers to fill, interleaved
// 32-bit float, and the time the cycle began.

#include <cstdint>

namespace platform::audio {

struct AudioBuffer {
    std::uint32_t mNumberChannels = 0;
    std::uint32_t mDataByteSize = 0;
    void* mData = nullptr;
};

// A view of buffers owned by whoever builds the list (no allocation when a
// cycle passes it on).
struct AudioBufferList {
    std::uint32_t mNumberBuffers = 0;
    AudioBuffer* mBuffers = nullptr;

    AudioBuffer& operator[](std::uint32_t index) const { return mBuffers[index]; }
    AudioBuffer* begin() const { return mBuffers; }
    AudioBuffer* end() const { return mBuffers + mNumberBuffers; }
};

// Which of a time stamp's times it carries.
inline constexpr std::uint32_t timeStampSampleTimeValid = 1;
inline constexpr std::uint32_t timeStampHostTimeValid = 2;

struct AudioTimeStamp {
    double mSampleTime = 0;
    std::uint64_t mHostTime = 0; // nanoseconds of the monotonic clock
    std::uint32_t mFlags = 0;
};

} // namespace platform::audio
