#pragma once

// The details of the simulated host's Bluetooth devices, by device address,
// from the two places it shows them (see HostBluetoothDevices):
//
// - the device registry, read on the caller's thread at each request; the
//   first entry with the address that reports a battery level, a codec or
//   a signal strength answers;
// - else the hardware report in JSON, which is slow: it runs on a
//   background thread, its result is cached for 30 seconds and callers are
//   answered at once from the last result (nothing until the first run
//   finishes). At most one run is under way; a failed run is cached too.
//
// Every failure degrades to absent fields; nothing is logged or thrown.
// Safe from any thread.

#include "Platform/Bluetooth/DeviceDetails.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::bluetooth {

class HostBluetoothDevices;

class HostDeviceDetails final : public DeviceDetailsSource {
public:
    // What the hardware report says of one device.
    struct ReportEntry {
        std::optional<std::int64_t> battery;
        std::optional<std::int64_t> rssi; // dBm
        bool operator==(const ReportEntry&) const = default;
    };

    // Seconds since 1970.
    using Clock = std::function<double()>;
    using Background = std::function<void(std::function<void()> work)>;

    struct Environment {
        Clock now;
        Background background;
        // The wall clock and the shared background queue.
        static Environment standard();
    };

    static constexpr double cacheAge = 30;

    // Answers from the registry and the report as they are; `devices`, when
    // given, is the follower that fills them, kept for as long as this is.
    explicit HostDeviceDetails(Environment environment = Environment::standard(),
        std::shared_ptr<HostBluetoothDevices> devices = nullptr);
    ~HostDeviceDetails() override;

    DeviceDetails details(const std::string& address) override;

    // The first registry entry with this address that reports a battery
    // level, a codec or a signal strength; none when there is none.
    static std::optional<DeviceDetails> registryDetails(const std::string& address);
    // From the cached report (all fields absent without an entry); starts a
    // background run when the cache is missing or 30 s old.
    DeviceDetails reportDetails(const std::string& address);

    // The devices of one hardware report by lower-case address; empty when
    // the text is not a report of the expected shape.
    static std::map<std::string, ReportEntry> parseReport(std::string_view report);

    struct Cache;

private:
    std::shared_ptr<HostBluetoothDevices> devices_;
    std::shared_ptr<Cache> cache_;
};

} // namespace platform::bluetooth
