// The hardware report program's JSON as the service reads a Bluetooth
// device's battery and signal strength from it, and the simulated host's
// device list as it becomes such a report.

#include "FuzzSupport.hpp"

#include "Simulated/Bluetooth/HostBluetoothDevices.hpp"
#include "TolvanService/BluetoothInfo.hpp"

#include "Support/Error.hpp"
#include "Support/JSONCoding.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto report = fuzz::text(data, size);
    for (const auto& [address, entry] : tolvan::BluetoothInfo::parseProfilerReport(report))
        tolvan::BluetoothInfo::quality(entry.rssi);

    nlohmann::json devices;
    try {
        devices = kelmar::json::parse(report);
    } catch (const kelmar::Error&) {
        return 0;
    }
    if (devices.is_array())
        tolvan::BluetoothInfo::parseProfilerReport(platform::bluetooth::HostBluetoothDevices::report(devices));
    return 0;
}
