#pragma once

// The stored record of the leveller ("Magic Boost"): one amount and an on
// switch.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <span>

namespace kelmar {

struct LevelerSettings {
    // 0 to 1.
    double amount = 0.0;
    bool enabled = false;

    // Off: amount 0, disabled.
    LevelerSettings() = default;
    // Clamps the amount into [0, 1]; NaN becomes 1.
    LevelerSettings(double amount, bool enabled) noexcept;

    static LevelerSettings off() noexcept { return LevelerSettings(); }

    friend bool operator==(const LevelerSettings&, const LevelerSettings&) = default;

    // {"amount": number, "enabled": Boolean}, both required; reading does not
    // clamp.
    nlohmann::json toJSON() const;
    static LevelerSettings fromJSON(const nlohmann::json& value);

    // The settings of an effect slot's JSON document, or `off()` when it does
    // not decode, so the slot passes audio unchanged.
    static LevelerSettings decodeOrDisabled(std::span<const std::uint8_t> document) noexcept;
};

} // namespace kelmar
