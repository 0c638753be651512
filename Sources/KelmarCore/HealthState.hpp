#pragma once

// Whether audio is arriving at a device or source, as the engine reports it.

#include <array>
#include <optional>
#include <string_view>

namespace kelmar {

enum class HealthState { flowing, silent, broken };

inline constexpr std::array<HealthState, 3> allHealthStates = {
    HealthState::flowing, HealthState::silent, HealthState::broken};

constexpr std::string_view rawValue(HealthState state)
{
    switch (state) {
    case HealthState::flowing: return "flowing";
    case HealthState::silent: return "silent";
    case HealthState::broken: return "broken";
    }
    return "flowing";
}

// The case stored as `text`, exactly (letter case matters).
constexpr std::optional<HealthState> healthStateFromRawValue(std::string_view text)
{
    for (const auto state : allHealthStates)
        if (rawValue(state) == text) return state;
    return std::nullopt;
}

} // namespace kelmar
