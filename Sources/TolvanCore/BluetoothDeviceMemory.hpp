#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tolvan {

// What is remembered for one Bluetooth device, keyed by its device UID.
struct BluetoothDeviceMemory {
    std::string id;
    std::string name;
    std::optional<double> savedVolume;
    std::optional<std::string> eqPresetID;
    double maxVolumePercent = 100.0; // not limited here, unlike DeviceSettings
    bool outputOnlyMode = false;     // keep the high-quality codec: never use its microphone
    std::int64_t stabilityBufferFrames = 0;

    // "id" is required; a missing "name" takes the id.
    static BluetoothDeviceMemory fromJSON(const nlohmann::json& value);
    nlohmann::json toJSON() const;

    bool operator==(const BluetoothDeviceMemory&) const = default;
};

} // namespace tolvan
