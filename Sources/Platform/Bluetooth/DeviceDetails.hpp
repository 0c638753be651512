#pragma once

// What is known of one Bluetooth device now, and where it is known from when
// the audio system does not describe its Bluetooth devices itself (each
// program's main chooses that source with its backend; see
// Backends/PeripheralBackends).

#include <cstdint>
#include <optional>
#include <string>

namespace platform::bluetooth {

struct DeviceDetails {
    std::optional<std::int64_t> battery; // percent
    std::optional<std::string> codec;    // as the source names it
    std::optional<std::int64_t> rssi;    // dBm
    bool operator==(const DeviceDetails&) const = default;
};

class DeviceDetailsSource {
public:
    virtual ~DeviceDetailsSource();
    // The details of the device at `address` (lower-case hexadecimal pairs
    // joined by ":", compared exactly); all absent when nothing is known of
    // it. Answers at once, from any thread.
    virtual DeviceDetails details(const std::string& address) = 0;
};

} // namespace platform::bluetooth
