#pragma once

// One audio device as the service sees it now: identity, transport, roles,
// volume, rate and channels, Bluetooth details, and the user's stored
// listing settings.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvan {

struct DeviceLiveStatus {
    // Stored as its raw value; reading an unknown raw value fails.
    enum class Transport {
        builtin,
        usb,
        bluetooth,
        airplay,
        aggregate,
        virtual_, // raw value "virtual" (a C++ keyword)
        other,
    };
    static std::string_view rawValue(Transport transport);
    // The case whose raw value equals `raw` exactly (case-sensitive), or nothing.
    static std::optional<Transport> transportFromRawValue(std::string_view raw);

    std::string id; // device UID
    std::string name;
    std::string nickname;
    Transport transport = Transport::other;
    bool isInput = false;
    bool isOutput = false;
    bool isDefaultOutput = false;
    bool isDefaultInput = false;
    double volume = 0; // linear 0...1
    bool muted = false;
    double sampleRate = 0; // Hz
    std::int64_t channels = 0;
    float level = 0;
    std::optional<std::int64_t> batteryPercent;
    std::optional<std::string> codec;
    std::optional<std::string> connectionQuality;
    bool hasVolume = false;
    std::optional<bool> hidden;
    std::optional<std::int64_t> displayRank;
    std::optional<std::int64_t> useCount;
    std::optional<double> lastUsedAt; // seconds since 1970

    bool operator==(const DeviceLiveStatus&) const = default;

    static DeviceLiveStatus fromJSON(const nlohmann::json& value);
    nlohmann::json toJSON() const;
};

} // namespace tolvan
