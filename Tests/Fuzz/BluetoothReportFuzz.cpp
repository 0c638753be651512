// The hardware report program's JSON as the simulated host's Bluetooth
// details read a device's battery and signal strength from it, and the
// simulated host's device list as it becomes such a report.

#include "FuzzSupport.hpp"

#include "Simulated/Bluetooth/HostBluetoothDevices.hpp"
#include "Simulated/Bluetooth/HostDeviceDetails.hpp"

#include "Support/Error.hpp"
#include "Support/JSONCoding.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto report = fuzz::text(data, size);
    (void)platform::bluetooth::HostDeviceDetails::parseReport(report);

    nlohmann::json devices;
    try {
        devices = kelmar::json::parse(report);
    } catch (const kelmar::Error&) {
        return 0;
    }
    if (devices.is_array())
        (void)platform::bluetooth::HostDeviceDetails::parseReport(platform::bluetooth::HostBluetoothDevices::report(devices));
    return 0;
}
