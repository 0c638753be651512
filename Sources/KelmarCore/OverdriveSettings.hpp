#pragma once

// The output boost of an effect chain: a linear multiplier applied before the
// chain's peak limiter. 1.0 is no boost.

#include <nlohmann/json_fwd.hpp>

#include <array>

namespace kelmar {

struct OverdriveSettings {
    double multiplier = 1.0;

    // No boost.
    OverdriveSettings() = default;
    // Clamps into [1, 4]; NaN becomes 4 (IEEE minimum, then maximum).
    explicit OverdriveSettings(double multiplier) noexcept;

    static OverdriveSettings off() noexcept { return OverdriveSettings(); }
    // The multipliers the boost controls offer, in order.
    static constexpr std::array<double, 4> steps{1.0, 2.0, 3.0, 4.0};

    // Anything at or below 1.001 (stored values below 1 included) is no boost.
    bool isNeutral() const noexcept { return !(multiplier > 1.001); }

    friend bool operator==(const OverdriveSettings&, const OverdriveSettings&) = default;

    // {"multiplier": number}. Reading keeps the stored number as it is: a
    // document written with a multiplier outside [1, 4] reads back unchanged.
    nlohmann::json toJSON() const;
    static OverdriveSettings fromJSON(const nlohmann::json& value);
};

} // namespace kelmar
