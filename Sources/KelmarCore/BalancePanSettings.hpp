#pragma once

// The stored record of the balance control: a balance and an on switch, read
// by the rule every such record follows (see SwitchedNumber).

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <span>

namespace kelmar {

struct BalancePanSettings {
    // -1 (full left) to 1 (full right); 0 is centre.
    double balance = 0.0;
    bool enabled = false;

    // Centre, disabled.
    BalancePanSettings() = default;
    // Clamps the balance into [-1, 1]; NaN becomes 1.
    BalancePanSettings(double balance, bool enabled) noexcept;

    static BalancePanSettings center() noexcept { return BalancePanSettings(); }

    friend bool operator==(const BalancePanSettings&, const BalancePanSettings&) = default;

    // {"balance": number, "enabled": Boolean} (see SwitchedNumber).
    nlohmann::json toJSON() const;
    static BalancePanSettings fromJSON(const nlohmann::json& value);

    // The settings of an effect slot's JSON document, or `center()` when it
    // does not decode, so the slot passes audio unchanged.
    static BalancePanSettings decodeOrDisabled(std::span<const std::uint8_t> document) noexcept;
};

} // namespace kelmar
