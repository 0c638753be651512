#pragma once

// Extra facts about Bluetooth outputs for the device rows: battery level,
// active codec and a coarse link quality.
//
// On PipeWire (a Linux desktop) the audio graph names a device's address and
// codec, and BlueZ, followed over the system bus, its battery level and
// signal strength (see systemDetails). Elsewhere a source the program's main
// chose answers by device address (see addressDetails).
//
// Every failure degrades to absent fields; nothing is logged or thrown.
// Safe from any thread.

#include "Platform/Bluetooth/BlueZDevices.hpp"
#include "Platform/Bluetooth/DeviceDetails.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform::audio {
class AudioHardware;
}

namespace tolvan {

struct BluetoothInfo {
    struct Details {
        std::optional<std::int64_t> battery; // percent
        std::optional<std::string> codec;    // as the audio system (or the source) names it
        std::optional<std::string> quality;  // "strong", "fair" or "weak"
        bool operator==(const Details&) const = default;
    };

    // "strong" at -59 dBm and above, "fair" from -74 to -60, "weak" at -75
    // and below; none without a strength.
    static std::optional<std::string> quality(std::optional<std::int64_t> rssi);

    // The BlueZ devices systemDetails reads; none: no battery level or
    // signal strength.
    static void useBlueZ(std::shared_ptr<platform::bluetooth::BlueZDevices> devices);
    // Where addressDetails asks; none: nowhere.
    static void useDetailsSource(std::shared_ptr<platform::bluetooth::DeviceDetailsSource> source);
    // When the audio system describes Bluetooth devices (PipeWire does),
    // the details of its device `uid`: the codec as the audio system names
    // it; the battery level and link quality from BlueZ while BlueZ reports
    // the device at the audio system's address connected. All fields absent
    // for a device the audio system ties to no Bluetooth address. None when
    // the audio system does not describe them.
    static std::optional<Details> systemDetails(platform::audio::AudioHardware& audio, const std::string& uid);
    // The details of the device at `address` (lower-case hexadecimal pairs
    // joined by ":") from the source chosen; all absent without one.
    static Details addressDetails(const std::string& address);
    // One device's details from its codec and what BlueZ says of it.
    static Details details(std::optional<std::string> codec,
        const std::optional<platform::bluetooth::BlueZDevice>& device);
};

} // namespace tolvan
