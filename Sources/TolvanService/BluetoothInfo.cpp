#include "TolvanService/BluetoothInfo.hpp"

#include "Platform/Audio/AudioHardware.hpp"

#include <mutex>
#include <utility>

namespace tolvan {

namespace bt = platform::bluetooth;

namespace {

struct InfoState {
    std::mutex lock; // guards everything below
    std::shared_ptr<bt::BlueZDevices> bluez;
    std::shared_ptr<bt::DeviceDetailsSource> source;
};

InfoState& infoState()
{
    // Never destroyed: a lookup may still run on another thread while the
    // process exits.
    static auto* s = new InfoState();
    return *s;
}

} // namespace

std::optional<std::string> BluetoothInfo::quality(std::optional<std::int64_t> rssi)
{
    if (!rssi) return std::nullopt;
    if (*rssi >= -59) return "strong";
    if (*rssi >= -74) return "fair";
    return "weak";
}

void BluetoothInfo::useBlueZ(std::shared_ptr<bt::BlueZDevices> devices)
{
    auto& s = infoState();
    std::lock_guard guard(s.lock);
    s.bluez = std::move(devices);
}

void BluetoothInfo::useDetailsSource(std::shared_ptr<bt::DeviceDetailsSource> source)
{
    auto& s = infoState();
    std::lock_guard guard(s.lock);
    s.source = std::move(source);
}

std::optional<BluetoothInfo::Details> BluetoothInfo::systemDetails(
    platform::audio::AudioHardware& audio, const std::string& uid)
{
    if (!audio.capabilities().describesBluetoothDevices) return std::nullopt;
    auto endpoint = audio.bluetoothEndpoint(uid);
    if (!endpoint) return Details{};
    std::shared_ptr<bt::BlueZDevices> bluez;
    {
        auto& s = infoState();
        std::lock_guard guard(s.lock);
        bluez = s.bluez;
    }
    return details(std::move(endpoint->codec), bluez ? bluez->device(endpoint->address) : std::nullopt);
}

BluetoothInfo::Details BluetoothInfo::addressDetails(const std::string& address)
{
    std::shared_ptr<bt::DeviceDetailsSource> source;
    {
        auto& s = infoState();
        std::lock_guard guard(s.lock);
        source = s.source;
    }
    if (!source) return {};
    auto found = source->details(address);
    return Details{found.battery, std::move(found.codec), quality(found.rssi)};
}

BluetoothInfo::Details BluetoothInfo::details(std::optional<std::string> codec,
    const std::optional<bt::BlueZDevice>& device)
{
    // A device that is not connected has no battery level or link of now.
    if (!device || !device->connected) return Details{std::nullopt, std::move(codec), std::nullopt};
    return Details{device->battery, std::move(codec), quality(device->rssi)};
}

} // namespace tolvan
