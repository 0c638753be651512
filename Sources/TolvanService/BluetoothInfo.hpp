#pragma once

// Extra facts about Bluetooth outputs for the device rows: battery level,
// active codec and a coarse link quality.
//
// On PipeWire (a Linux desktop) the audio graph names a device's address and
// codec, and BlueZ, followed over the system bus, its battery level and
// signal strength (see systemDetails). On the simulated audio host two
// sources answer by device address (lower-case hexadecimal pairs joined by
// ":", compared exactly):
//
// - the device registry, read on the caller's thread at each request;
// - the system's hardware report in JSON, which is slow: it runs on a
//   background thread, its result is cached for 30 seconds and callers are
//   answered at once from the last result (nothing until the first run
//   finishes). At most one run is under way; a failed run is cached too.
//
// Every failure degrades to absent fields; nothing is logged or thrown.
// Safe from any thread.

#include "Platform/Bluetooth/BlueZDevices.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform::audio {
class AudioHardware;
}

namespace tolvan {

struct BluetoothInfo {
    struct Details {
        std::optional<std::int64_t> battery; // percent
        std::optional<std::string> codec;    // as the registry names it; the report never fills it
        std::optional<std::string> quality;  // "strong", "fair" or "weak"
        bool operator==(const Details&) const = default;
    };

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
        // The wall clock and a new thread per report run.
        static Environment standard();
    };

    static constexpr double cacheAge = 30;

    // The first registry entry with this address that reports a battery
    // level, a codec or a signal strength; none when there is none.
    static std::optional<Details> registryDetails(const std::string& mac);
    // From the cached report (all fields absent without an entry); starts a
    // background run when the cache is missing or 30 s old.
    static Details profilerDetails(const std::string& mac);

    // "strong" at -59 dBm and above, "fair" from -74 to -60, "weak" at -75
    // and below; none without a strength.
    static std::optional<std::string> quality(std::optional<std::int64_t> rssi);

    // The devices of one hardware report by lower-case address; empty when
    // the text is not a report of the expected shape.
    static std::map<std::string, ReportEntry> parseProfilerReport(std::string_view report);

    // The BlueZ devices systemDetails reads; none: no battery level or
    // signal strength.
    static void useBlueZ(std::shared_ptr<platform::bluetooth::BlueZDevices> devices);
    // When the audio system describes Bluetooth devices (PipeWire does),
    // the details of its device `uid`: the codec as the audio system names
    // it; the battery level and link quality from BlueZ while BlueZ reports
    // the device at the audio system's address connected. All fields absent
    // for a device the audio system ties to no Bluetooth address. None when
    // the audio system does not describe them.
    static std::optional<Details> systemDetails(platform::audio::AudioHardware& audio, const std::string& uid);
    // One device's details from its codec and what BlueZ says of it.
    static Details details(std::optional<std::string> codec,
        const std::optional<platform::bluetooth::BlueZDevice>& device);

    // Replaces the environment and forgets the cached report; answers the
    // previous environment. For tests.
    static Environment exchangeEnvironment(Environment environment);

private:
    static std::map<std::string, ReportEntry> readProfiler();
};

} // namespace tolvan
