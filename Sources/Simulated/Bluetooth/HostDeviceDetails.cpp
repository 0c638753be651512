#include "Simulated/Bluetooth/HostDeviceDetails.hpp"

#include "Simulated/Bluetooth/HostBluetoothDevices.hpp"
#include "Simulated/Bluetooth/IORegistry.hpp"
#include "Simulated/Bluetooth/SystemProfiler.hpp"

#include "Support/BackgroundQueue.hpp"
#include "Support/Clock.hpp"
#include "Support/Error.hpp"
#include "Support/JSONCoding.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace platform::bluetooth {

using Json = nlohmann::json;

struct HostDeviceDetails::Cache {
    std::mutex lock; // guards everything below
    Environment environment;
    // The last report's devices and when it was read.
    std::optional<std::pair<double, std::map<std::string, ReportEntry>>> report;
    bool refreshInFlight = false;
};

namespace {

// Addresses are hexadecimal digits and separators: ASCII is all there is
// to lower.
std::string lowercased(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A whole number that fits, from an integer or an integral real.
std::optional<std::int64_t> wholeNumber(double value)
{
    if (!std::isfinite(value) || value != std::trunc(value)) return std::nullopt;
    if (value < -9.2233720368547758e18 || value >= 9.2233720368547758e18) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> registryInteger(const RegistryProperties& properties, const std::string& key)
{
    auto it = properties.find(key);
    if (it == properties.end()) return std::nullopt;
    if (const auto* i = std::get_if<std::int64_t>(&it->second)) return *i;
    if (const auto* d = std::get_if<double>(&it->second)) return wholeNumber(*d);
    return std::nullopt;
}

std::optional<std::string> registryString(const RegistryProperties& properties, const std::string& key)
{
    auto it = properties.find(key);
    if (it == properties.end()) return std::nullopt;
    if (const auto* s = std::get_if<std::string>(&it->second)) return *s;
    return std::nullopt;
}

std::optional<std::string> registryAddress(const RegistryProperties& properties)
{
    auto it = properties.find("DeviceAddress");
    if (it == properties.end()) return std::nullopt;
    if (const auto* s = std::get_if<std::string>(&it->second)) return lowercased(*s);
    if (const auto* data = std::get_if<RegistryData>(&it->second)) {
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

std::map<std::string, HostDeviceDetails::ReportEntry> readReport()
{
    const auto output = SystemProfiler::run(
        "/usr/sbin/system_profiler", {"SPBluetoothDataType", "-json", "-timeout", "10"});
    if (!output) return {};
    return HostDeviceDetails::parseReport(*output);
}

} // namespace

HostDeviceDetails::Environment HostDeviceDetails::Environment::standard()
{
    Environment e;
    e.now = kelmar::Clock::secondsSince1970;
    e.background = [](std::function<void()> work) { kelmar::BackgroundQueue::shared().async(std::move(work)); };
    return e;
}

HostDeviceDetails::HostDeviceDetails(Environment environment, std::shared_ptr<HostBluetoothDevices> devices)
    : devices_(std::move(devices)), cache_(std::make_shared<Cache>())
{
    cache_->environment = std::move(environment);
}

HostDeviceDetails::~HostDeviceDetails() = default;

DeviceDetails HostDeviceDetails::details(const std::string& address)
{
    if (auto details = registryDetails(address)) return *details;
    return reportDetails(address);
}

std::optional<DeviceDetails> HostDeviceDetails::registryDetails(const std::string& address)
{
    io_iterator_t iterator = 0;
    if (IOServiceGetMatchingServices(kIOMainPortDefault, IOServiceMatching("IOBluetoothDevice"), iterator)
        != KERN_SUCCESS)
        return std::nullopt;

    std::optional<DeviceDetails> found;
    while (!found) {
        const io_object_t service = IOIteratorNext(iterator);
        if (service == 0) break;
        RegistryProperties properties;
        const bool read = IORegistryEntryCreateCFProperties(service, properties) == KERN_SUCCESS;
        IOObjectRelease(service);
        if (!read || registryAddress(properties) != address) continue;

        auto battery = registryInteger(properties, "BatteryPercent");
        if (!battery) battery = registryInteger(properties, "BatteryPercentCombined");
        auto codec = registryString(properties, "ActiveCodec");
        auto rssi = registryInteger(properties, "RSSI");
        if (!battery && !codec && !rssi) continue;
        found = DeviceDetails{battery, std::move(codec), rssi};
    }
    IOObjectRelease(iterator);
    return found;
}

DeviceDetails HostDeviceDetails::reportDetails(const std::string& address)
{
    auto& s = *cache_;
    std::unique_lock guard(s.lock);
    const auto copy = s.report;
    const bool stale = !copy || s.environment.now() - copy->first >= cacheAge;
    if (stale && !s.refreshInFlight) {
        s.refreshInFlight = true;
        const Background background = s.environment.background;
        guard.unlock();
        // The run keeps the cache it fills, should this source go first.
        auto refresh = [cache = cache_] {
            auto byAddress = readReport();
            std::lock_guard done(cache->lock);
            cache->report.emplace(cache->environment.now(), std::move(byAddress));
            cache->refreshInFlight = false;
        };
        try {
            background(std::move(refresh));
        } catch (const std::system_error&) {
            // No thread for the run: let the next call try again.
            std::lock_guard again(s.lock);
            s.refreshInFlight = false;
        }
    } else {
        guard.unlock();
    }

    if (!copy) return {};
    const auto entry = copy->second.find(address);
    if (entry == copy->second.end()) return {};
    return DeviceDetails{entry->second.battery, std::nullopt, entry->second.rssi};
}

std::map<std::string, HostDeviceDetails::ReportEntry> HostDeviceDetails::parseReport(std::string_view report)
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
                    const std::string mac = lowercased(address->get<std::string>());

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

} // namespace platform::bluetooth
