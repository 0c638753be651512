#pragma once

// The simulated audio host's Bluetooth devices, as this process's device
// registry and hardware report show them: each device the host lists in the
// registry becomes an "IOBluetoothDevice" service (its address, name,
// battery level, active codec and signal strength), and each it lists in the
// report appears in the report program's JSON ("SPBluetoothDataType"), under
// connected or not connected devices. Both follow every change the host's
// front end makes, for as long as the follower lives; when the host goes
// away both are emptied until it comes back.

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace platform::bluetooth {

class HostBluetoothDevices {
public:
    // Follows the host at `socketPath`, replacing the registry's Bluetooth
    // services and the report program's script. Throws
    // kelmar::ControlTransport::TransportError when the host cannot be reached.
    static std::shared_ptr<HostBluetoothDevices> follow(const std::filesystem::path& socketPath);
    // Follows the host named by TOLVAN_AUDIO_HOST_SOCKET; none when the
    // variable is unset or the host cannot be reached.
    static std::shared_ptr<HostBluetoothDevices> followFromEnvironment();

    // Stops following; the registry and the report are emptied.
    ~HostBluetoothDevices();
    HostBluetoothDevices(const HostBluetoothDevices&) = delete;
    HostBluetoothDevices& operator=(const HostBluetoothDevices&) = delete;

    // The report program's JSON for a list of the host's devices.
    static std::string report(const nlohmann::json& devices);

private:
    HostBluetoothDevices() = default;
    std::shared_ptr<void> connection_;
};

} // namespace platform::bluetooth
