#pragma once

// The cycle-length and stream questions of the property tables that
// startProcessing's translation asks (see PropertyTranslation.cpp), open
// for their tests. Nothing above the audio interface calls them.

#include "Simulated/AudioHost/PropertyHardware.hpp"

#include <cstdint>
#include <vector>

namespace platform::audio::translation {

// `preferred` frames, kept within the device's range.
std::int64_t preferredBufferFrames(PropertyHardware& hardware, AudioObjectID device, std::int64_t preferred);
// The most frames one I/O cycle of the device may carry: the top of its
// buffer size range (never above 65536), else its buffer size now.
std::int64_t largestBufferFrames(PropertyHardware& hardware, AudioObjectID device);
// Whether the device took the buffer size.
bool setBufferFrames(PropertyHardware& hardware, std::int64_t frames, AudioObjectID device);
// Whether the device took which input streams the IOProc receives (never
// an empty list).
bool setInputStreamUsage(PropertyHardware& hardware, const std::vector<std::uint32_t>& usage,
    AudioDeviceIOProcID ioProc, AudioObjectID device);

} // namespace platform::audio::translation
