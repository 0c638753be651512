#pragma once

#include "TolvanCore/DeviceLiveStatus.hpp"

namespace tolvan {

struct AudioTransportPolicy {
    // Transports whose negotiated timing is kept as it is: Bluetooth,
    // AirPlay, aggregate and virtual devices.
    static bool preservesNegotiatedTiming(DeviceLiveStatus::Transport transport);
};

} // namespace tolvan
