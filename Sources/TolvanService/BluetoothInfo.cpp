#include "TolvanService/BluetoothInfo.hpp"

#include "TolvanCore/Text.hpp"

#include "Support/BackgroundQueue.hpp"
#include "Support/Clock.hpp"
#include "Support/Error.hpp"
#include "Support/JSONCoding.hpp"
#include "Simulated/Bluetooth/IORegistry.hpp"
#include "Platform/Audio/AudioHardware.hpp"
#include "Simulated/Bluetooth/SystemProfiler.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace tolvan {

namespace bt = platform::bluetooth;
using Json = nlohmann::json;

namespace {

struct ReportCache {
    double at = 0;
    std::map<std::string, BluetoothInfo::ReportEntry> byMAC;
};

struct InfoState {
    std::mutex cacheLock; // guards everything below
    std::optional<ReportCache> cache;
    bool refreshInFlight = false;
    BluetoothInfo::Environment environment = BluetoothInfo::Environment::standard();
    std::shared_ptr<bt::BlueZDevices> bluez;
};

InfoState& infoState()
{
    // Never destroyed: a report run may still finish while the process exits.
    static auto* s = new InfoState();
    return *s;
}

// A whole number that fits, from an integer or an integral real.
std::optional<std::int64_t> wholeNumber(double value)
{
    if (!std::isfinite(value) || value != std::trunc(value)) return std::nullopt;
    if (value < -9.2233720368547758e18 || value >= 9.2233720368547758e18) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> registryInteger(const bt::RegistryProperties& properties, const std::string& key)
{
    auto it = properties.find(key);
    if (it == properties.end()) return std::nullopt;
    if (const auto* i = std::get_if<std::int64_t>(&it->second)) return *i;
    if (const auto* d = std::get_if<double>(&it->second)) return wholeNumber(*d);
    return std::nullopt;
}

std::optional<std::string> registryString(const bt::RegistryProperties& properties, const std::string& key)
{
    auto it = properties.find(key);
    if (it == properties.end()) return std::nullopt;
    if (const auto* s = std::get_if<std::string>(&it->second)) return *s;
    return std::nullopt;
}

std::optional<std::string> registryAddress(const bt::RegistryProperties& properties)
{
    auto it = properties.find("DeviceAddress");
    if (it == properties.end()) return std::nullopt;
    if (const auto* s = std::get_if<std::string>(&it->second)) return Text::lowercased(*s);
    if (const auto* data = std::get_if<bt::RegistryData>(&it->second)) {
        static constexpr char digits[] = "0123456789abcdef";
        std::string out;
        for (std::size_t i = 0; i < data->size(); ++i) {
            if (i > 0) out += ':';
            out += digits[(*data)[i] >> 4];
            out += digits[(*data)[i] & 0xF];
        }
        return out;
    }
    return std::nullopt;
}

// A whole decimal number: an optional sign, then digits only.
std::optional<std::int64_t> decimalNumber(std::string_view text)
{
    if (text.empty()) return std::nullopt;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulate towards the negative side so the lowest value fits too.
    std::int64_t value = 0;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (value < (lowest + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == lowest) return std::nullopt;
        value = -value;
    }
    return value;
}

// A battery level is read only from text: "%" signs removed, then a whole number.
std::optional<std::int64_t> level(const Json& device, const char* key)
{
    auto it = device.find(key);
    if (it == device.end() || !it->is_string()) return std::nullopt;
    std::string text = it->get<std::string>();
    std::erase(text, '%');
    return decimalNumber(text);
}

std::optional<std::int64_t> reportRSSI(const Json& device)
{
    auto it = device.find("device_rssi");
    if (it == device.end()) return std::nullopt;
    if (it->is_number_integer()) {
        if (it->is_number_unsigned()) {
            const auto u = it->get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        return it->get<std::int64_t>();
    }
    if (it->is_number_float()) return wholeNumber(it->get<double>());
    if (it->is_string()) return decimalNumber(it->get<std::string>());
    return std::nullopt;
}

bool isListOfObjects(const Json& value)
{
    return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& e) { return e.is_object(); });
}

} // namespace

BluetoothInfo::Environment BluetoothInfo::Environment::standard()
{
    Environment e;
    e.now = kelmar::Clock::secondsSince1970;
    e.background = [](std::function<void()> work) { kelmar::BackgroundQueue::shared().async(std::move(work)); };
    return e;
}

BluetoothInfo::Environment BluetoothInfo::exchangeEnvironment(Environment environment)
{
    auto& s = infoState();
    std::lock_guard guard(s.cacheLock);
    s.cache.reset();
    s.refreshInFlight = false;
    return std::exchange(s.environment, std::move(environment));
}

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
    std::lock_guard guard(s.cacheLock);
    s.bluez = std::move(devices);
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
        std::lock_guard guard(s.cacheLock);
        bluez = s.bluez;
    }
    return details(std::move(endpoint->codec), bluez ? bluez->device(endpoint->address) : std::nullopt);
}

BluetoothInfo::Details BluetoothInfo::details(std::optional<std::string> codec,
    const std::optional<bt::BlueZDevice>& device)
{
    // A device that is not connected has no battery level or link of now.
    if (!device || !device->connected) return Details{std::nullopt, std::move(codec), std::nullopt};
    return Details{device->battery, std::move(codec), quality(device->rssi)};
}

std::optional<BluetoothInfo::Details> BluetoothInfo::registryDetails(const std::string& mac)
{
    bt::io_iterator_t iterator = 0;
    if (bt::IOServiceGetMatchingServices(bt::kIOMainPortDefault, bt::IOServiceMatching("IOBluetoothDevice"), iterator)
        != bt::KERN_SUCCESS)
        return std::nullopt;

    std::optional<Details> found;
    while (!found) {
        const bt::io_object_t service = bt::IOIteratorNext(iterator);
        if (service == 0) break;
        bt::RegistryProperties properties;
        const bool read = bt::IORegistryEntryCreateCFProperties(service, properties) == bt::KERN_SUCCESS;
        bt::IOObjectRelease(service);
        if (!read || registryAddress(properties) != mac) continue;

        auto battery = registryInteger(properties, "BatteryPercent");
        if (!battery) battery = registryInteger(properties, "BatteryPercentCombined");
        auto codec = registryString(properties, "ActiveCodec");
        auto rssi = registryInteger(properties, "RSSI");
        if (!battery && !codec && !rssi) continue;
        found = Details{battery, std::move(codec), quality(rssi)};
    }
    bt::IOObjectRelease(iterator);
    return found;
}

BluetoothInfo::Details BluetoothInfo::profilerDetails(const std::string& mac)
{
    auto& s = infoState();
    std::unique_lock guard(s.cacheLock);
    const std::optional<ReportCache> copy = s.cache;
    const bool stale = !copy || s.environment.now() - copy->at >= cacheAge;
    if (stale && !s.refreshInFlight) {
        s.refreshInFlight = true;
        const Background background = s.environment.background;
        guard.unlock();
        auto refresh = [] {
            auto byMAC = readProfiler();
            auto& st = infoState();
            std::lock_guard done(st.cacheLock);
            st.cache = ReportCache{st.environment.now(), std::move(byMAC)};
            st.refreshInFlight = false;
        };
        try {
            background(std::move(refresh));
        } catch (const std::system_error&) {
            // No thread for the run: let the next call try again.
            std::lock_guard again(s.cacheLock);
            s.refreshInFlight = false;
        }
    } else {
        guard.unlock();
    }

    if (!copy) return {};
    auto entry = copy->byMAC.find(mac);
    if (entry == copy->byMAC.end()) return {};
    return Details{entry->second.battery, std::nullopt, quality(entry->second.rssi)};
}

std::map<std::string, BluetoothInfo::ReportEntry> BluetoothInfo::readProfiler()
{
    const auto output = bt::SystemProfiler::run(
        "/usr/sbin/system_profiler", {"SPBluetoothDataType", "-json", "-timeout", "10"});
    if (!output) return {};
    return parseProfilerReport(*output);
}

std::map<std::string, BluetoothInfo::ReportEntry> BluetoothInfo::parseProfilerReport(std::string_view report)
{
    Json root;
    try {
        root = kelmar::json::parse(report);
    } catch (const kelmar::Error&) {
        return {};
    }
    if (!root.is_object()) return {};
    auto controllers = root.find("SPBluetoothDataType");
    if (controllers == root.end() || !isListOfObjects(*controllers)) return {};

    std::map<std::string, ReportEntry> byMAC;
    for (const Json& controller : *controllers) {
        for (const char* group : {"device_connected", "device_not_connected"}) {
            auto list = controller.find(group);
            if (list == controller.end() || !isListOfObjects(*list)) continue;
            for (const Json& element : *list) {
                for (const auto& [name, device] : element.items()) {
                    if (!device.is_object()) continue;
                    auto address = device.find("device_address");
                    if (address == device.end() || !address->is_string()) continue;
                    const std::string mac = Text::lowercased(address->get<std::string>());

                    std::optional<std::int64_t> battery;
                    const auto left = level(device, "device_batteryLevelLeft");
                    const auto right = level(device, "device_batteryLevelRight");
                    if (left && right)
                        battery = std::min(*left, *right);
                    else if (auto single = level(device, "device_batteryLevel"))
                        battery = single;
                    else
                        battery = level(device, "device_batteryLevelMain");

                    const ReportEntry entry{battery, reportRSSI(device)};
                    auto [existing, inserted] = byMAC.try_emplace(mac, entry);
                    if (!inserted && !existing->second.battery && entry.battery) existing->second = entry;
                }
            }
        }
    }
    return byMAC;
}

} // namespace tolvan
