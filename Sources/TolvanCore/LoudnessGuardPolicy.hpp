#pragma once

#include "TolvanCore/DeviceLiveStatus.hpp"

#include <string_view>

namespace tolvan {

// Whether the current output is one whose level Loudness Guard limits.
struct LoudnessGuardPolicy {
    // Bluetooth outputs, and outputs whose lower-cased name contains
    // "headphone", "headset", "airpod", "earphone" or "earbud".
    static bool isProtectedOutput(DeviceLiveStatus::Transport transport, std::string_view name);
};

} // namespace tolvan
