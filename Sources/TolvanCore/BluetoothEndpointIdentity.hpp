#pragma once

#include <string_view>

namespace tolvan {

// A Bluetooth device shows up as an input and an output endpoint whose UIDs
// are the same address followed by ":input" and ":output".
struct BluetoothEndpointIdentity {
    // Whether the two UIDs name the same device once one ":input" (or else
    // one ":output") suffix is removed from each. Empty UIDs never match.
    static bool sameDevice(std::string_view a, std::string_view b);
};

} // namespace tolvan
