#pragma once

// The loudness balancer of the global listening stage: pulls the mean level
// toward a target by a share of the distance.

#include <nlohmann/json_fwd.hpp>

namespace kelmar {

struct ListeningBalancerSettings {
    bool enabled = false;
    double targetDBFS = -20.0;
    double strengthPercent = 50.0;

    // Off, -20 dBFS, 50 %.
    ListeningBalancerSettings() = default;
    // Target into -32 ... -12 dBFS (not finite: -20), strength into
    // 0 ... 100 % (not finite: 50).
    ListeningBalancerSettings(bool enabled, double targetDBFS, double strengthPercent);

    static ListeningBalancerSettings defaults() { return {}; }

    // Enabled with a strength above 0.1 %.
    bool changesAudio() const noexcept { return enabled && strengthPercent > 0.1; }

    friend bool operator==(const ListeningBalancerSettings&, const ListeningBalancerSettings&) = default;

    // Every key reads leniently (off, -20, 50) and is clamped.
    nlohmann::json toJSON() const;
    static ListeningBalancerSettings fromJSON(const nlohmann::json& value);
};

} // namespace kelmar
