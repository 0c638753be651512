#pragma once

#include <nlohmann/json_fwd.hpp>

namespace tolvan {

// Daily listening summary and high-volume alerts.
struct HearingCareSettings {
    bool dailySummaryEnabled = false;
    bool highVolumeAlertsEnabled = false;
    double alertThreshold = 0.85; // 0.5 to 1.0

    HearingCareSettings() = default;
    // Limits alertThreshold to 0.5...1.0.
    HearingCareSettings(bool dailySummaryEnabled, bool highVolumeAlertsEnabled, double alertThreshold);

    // Both switches off, threshold 0.85.
    static HearingCareSettings off() { return {}; }

    // Any JSON object reads; each key falls back to the value of off().
    static HearingCareSettings fromJSON(const nlohmann::json& value);
    nlohmann::json toJSON() const;

    bool operator==(const HearingCareSettings&) const = default;
};

} // namespace tolvan
