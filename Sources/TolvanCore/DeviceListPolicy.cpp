#include "TolvanCore/DeviceListPolicy.hpp"

#include "TolvanCore/DeviceLiveStatus.hpp"
#include "TolvanCore/MixerListOrder.hpp"

#include <algorithm>

namespace tolvan {

std::vector<DeviceLiveStatus> DeviceListPolicy::ordered(std::vector<DeviceLiveStatus> devices)
{
    MixerListOrder::deviceDisplayOrder(devices);
    return devices;
}

std::vector<DeviceLiveStatus> DeviceListPolicy::frequentlyUsed(const std::vector<DeviceLiveStatus>& devices,
                                                               std::int64_t limit)
{
    if (limit < 1) return {};
    std::vector<DeviceLiveStatus> used;
    std::copy_if(devices.begin(), devices.end(), std::back_inserter(used), [](const DeviceLiveStatus& d) {
        return !d.hidden.value_or(false) && d.useCount.value_or(0) > 0;
    });
    MixerListOrder::deviceUsageOrder(used);
    if (static_cast<std::uint64_t>(limit) < used.size()) used.resize(static_cast<std::size_t>(limit));
    MixerListOrder::deviceDisplayOrder(used);
    return used;
}

} // namespace tolvan
