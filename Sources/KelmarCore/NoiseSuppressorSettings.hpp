#pragma once

// The stored record of the noise suppressor: one amount and an on switch.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <span>

namespace kelmar {

struct NoiseSuppressorSettings {
    // 0 to 1.
    double amount = 0.0;
    bool enabled = false;

    // Off: amount 0, disabled.
    NoiseSuppressorSettings() = default;
    // Clamps the amount into [0, 1]; NaN becomes 1.
    NoiseSuppressorSettings(double amount, bool enabled) noexcept;

    static NoiseSuppressorSettings off() noexcept { return NoiseSuppressorSettings(); }

    friend bool operator==(const NoiseSuppressorSettings&, const NoiseSuppressorSettings&) = default;

    // {"amount": number, "enabled": Boolean}, both required; reading does not
    // clamp.
    nlohmann::json toJSON() const;
    static NoiseSuppressorSettings fromJSON(const nlohmann::json& value);

    // The settings of an effect slot's JSON document, or `off()` when it does
    // not decode, so the slot passes audio unchanged.
    static NoiseSuppressorSettings decodeOrDisabled(std::span<const std::uint8_t> document) noexcept;
};

} // namespace kelmar
