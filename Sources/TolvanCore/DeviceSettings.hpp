#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tolvan {

// The user's settings for one audio device, keyed by its device UID.
struct DeviceSettings {
    std::string id;
    std::string nickname;            // empty = none
    std::string iconName;            // empty = none
    double maxVolumePercent = 100.0; // 5.0 to 100.0
    bool forceSoftwareVolume = false;
    bool hidden = false;
    bool processingEnabled = true;
    std::optional<std::int64_t> preferredRank;
    std::optional<std::int64_t> displayRank;
    std::int64_t useCount = 0; // at least 0
    std::optional<double> lastUsedAt; // seconds since 1970

    DeviceSettings() = default;
    // Limits maxVolumePercent to 5.0...100.0 and useCount to at least 0.
    DeviceSettings(std::string id, std::string nickname, std::string iconName, double maxVolumePercent,
                   bool forceSoftwareVolume, bool hidden, bool processingEnabled,
                   std::optional<std::int64_t> preferredRank, std::optional<std::int64_t> displayRank,
                   std::int64_t useCount, std::optional<double> lastUsedAt);

    // One more use, stamped with the time; the count stops at the largest
    // 64-bit value instead of wrapping.
    void recordUse(double at);

    // "id" is required; every other key falls back to its default.
    static DeviceSettings fromJSON(const nlohmann::json& value);
    nlohmann::json toJSON() const;

    bool operator==(const DeviceSettings&) const = default;
};

} // namespace tolvan
