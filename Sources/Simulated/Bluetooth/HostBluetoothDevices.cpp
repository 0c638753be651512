#include "Simulated/Bluetooth/HostBluetoothDevices.hpp"

#include "Simulated/Bluetooth/IORegistry.hpp"
#include "Simulated/Bluetooth/SystemProfiler.hpp"

#include "Platform/Audio/AudioHardware.hpp"
#include "Simulated/AudioHost/RemoteHardware.hpp"

#include "Support/JSONCoding.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

namespace platform::bluetooth {

namespace json = kelmar::json;

namespace {

// The registry service of one device, with the properties the host gave it.
IORegistry::ScriptedService registryService(const json::Json& device)
{
    RegistryProperties properties;
    properties["DeviceAddress"] = json::lenient<std::string>(device, "address", "");
    properties["Name"] = json::lenient<std::string>(device, "name", "");
    if (auto battery = json::lenientOptional<std::int64_t>(device, "battery")) properties["BatteryPercent"] = *battery;
    if (auto codec = json::lenientOptional<std::string>(device, "codec")) properties["ActiveCodec"] = *codec;
    if (auto rssi = json::lenientOptional<std::int64_t>(device, "rssi")) properties["RSSI"] = *rssi;
    return properties;
}

struct Mirror {
    std::mutex lock; // guards `devices`
    json::Json devices = json::Json::array();

    void handle(const json::Json& event)
    {
        const auto* list = json::find(event, "devices");
        if (list == nullptr || !list->is_array()) return;
        std::vector<IORegistry::ScriptedService> services;
        for (const auto& device : *list)
            if (device.is_object() && json::lenient<bool>(device, "inRegistry", true)) services.push_back(registryService(device));
        {
            std::lock_guard guard(lock);
            devices = *list;
        }
        IORegistry::shared().setServices("IOBluetoothDevice", std::move(services));
    }

    std::optional<std::string> run(const std::string& path, const std::vector<std::string>& arguments)
    {
        const bool bluetoothJSON = std::find(arguments.begin(), arguments.end(), "SPBluetoothDataType") != arguments.end()
            && std::find(arguments.begin(), arguments.end(), "-json") != arguments.end();
        if (std::filesystem::path(path).filename() != "system_profiler" || !bluetoothJSON) return std::nullopt;
        std::lock_guard guard(lock);
        return HostBluetoothDevices::report(devices);
    }
};

} // namespace

std::string HostBluetoothDevices::report(const nlohmann::json& devices)
{
    json::Json connected = json::Json::array();
    json::Json notConnected = json::Json::array();
    for (const auto& device : devices) {
        if (!device.is_object() || !json::lenient<bool>(device, "inReport", true)) continue;
        // The report writes addresses in capitals and battery levels as text.
        std::string address = json::lenient<std::string>(device, "address", "");
        std::transform(address.begin(), address.end(), address.begin(),
            [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        json::Json entry = {{"device_address", address}, {"device_minorType", "Headset"}};
        if (auto battery = json::lenientOptional<std::int64_t>(device, "battery"))
            entry["device_batteryLevelMain"] = std::to_string(*battery) + "%";
        if (auto rssi = json::lenientOptional<std::int64_t>(device, "rssi")) entry["device_rssi"] = *rssi;
        json::Json named = {{json::lenient<std::string>(device, "name", "Bluetooth Device"), entry}};
        (json::lenient<bool>(device, "connected", true) ? connected : notConnected).push_back(named);
    }
    const json::Json controller = {{"controller_properties", {{"controller_state", "attrib_on"}}},
        {"device_connected", connected}, {"device_not_connected", notConnected}};
    return json::dumpPretty({{"SPBluetoothDataType", json::Json::array({controller})}});
}

std::shared_ptr<HostBluetoothDevices> HostBluetoothDevices::follow(const std::filesystem::path& socketPath)
{
    auto mirror = std::make_shared<Mirror>();
    std::shared_ptr<HostBluetoothDevices> follower(new HostBluetoothDevices());
    // A host that goes away takes its devices with it.
    follower->connection_ = audio::followHostPeripherals(
        socketPath, "bluetooth", [mirror](const json::Json& event) { mirror->handle(event); },
        [mirror] { mirror->handle({{"devices", json::Json::array()}}); });
    SystemProfiler::setScript([mirror](const std::string& path, const std::vector<std::string>& arguments) {
        return mirror->run(path, arguments);
    });
    return follower;
}

std::shared_ptr<HostBluetoothDevices> HostBluetoothDevices::followFromEnvironment()
{
    const char* path = std::getenv(audio::audioHostSocketVariable);
    if (path == nullptr || *path == '\0') return nullptr;
    try {
        return follow(path);
    } catch (const std::exception&) {
        return nullptr;
    }
}

HostBluetoothDevices::~HostBluetoothDevices() = default;

} // namespace platform::bluetooth
