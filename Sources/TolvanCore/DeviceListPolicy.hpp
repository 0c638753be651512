#pragma once

#include <cstdint>
#include <vector>

namespace tolvan {

struct DeviceLiveStatus;

// Orders the audio-device rows the application shows.
struct DeviceListPolicy {
    static std::vector<DeviceLiveStatus> ordered(std::vector<DeviceLiveStatus> devices);
    // The `limit` most used visible devices, listed in display order.
    static std::vector<DeviceLiveStatus> frequentlyUsed(const std::vector<DeviceLiveStatus>& devices,
                                                        std::int64_t limit);
};

} // namespace tolvan
