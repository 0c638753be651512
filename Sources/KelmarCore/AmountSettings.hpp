#pragma once

// The stored record of an effect set by one amount and an on switch: the
// leveller ("Magic Boost", LevelerSettings) and the noise suppressor
// (NoiseSuppressorSettings) keep theirs in this one form. The balance
// (BalancePanSettings) keeps a number of its own under its own key, read by
// the same rule (SwitchedNumber).

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <span>

namespace kelmar {

// One number and an on switch as a record stores them: the number under the
// record's key and a Boolean under "enabled", both required; reading does
// not clamp.
struct SwitchedNumber {
    double number = 0.0;
    bool enabled = false;

    // Throws json::DecodingError (naming `record`) for anything else.
    static SwitchedNumber read(const nlohmann::json& value, const char* key, const char* record);
    nlohmann::json toJSON(const char* key) const;
};

struct AmountSettings {
    // 0 to 1.
    double amount = 0.0;
    bool enabled = false;

    // Off: amount 0, disabled.
    AmountSettings() = default;
    // Clamps the amount into [0, 1]; NaN becomes 1.
    AmountSettings(double amount, bool enabled) noexcept;

    static AmountSettings off() noexcept { return AmountSettings(); }

    friend bool operator==(const AmountSettings&, const AmountSettings&) = default;

    // {"amount": number, "enabled": Boolean} (see SwitchedNumber).
    nlohmann::json toJSON() const;
    static AmountSettings fromJSON(const nlohmann::json& value);

    // The settings of an effect slot's JSON document, or `off()` when it does
    // not decode, so the slot passes audio unchanged.
    static AmountSettings decodeOrDisabled(std::span<const std::uint8_t> document) noexcept;
};

} // namespace kelmar
