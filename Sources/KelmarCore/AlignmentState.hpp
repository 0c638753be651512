#pragma once

// The latency-alignment state of a device or source, as the engine reports it.

#include <array>
#include <optional>
#include <string_view>

namespace kelmar {

enum class AlignmentState { aligned, adjusting, direct, notMeasured };

inline constexpr std::array<AlignmentState, 4> allAlignmentStates = {
    AlignmentState::aligned, AlignmentState::adjusting, AlignmentState::direct, AlignmentState::notMeasured};

constexpr std::string_view rawValue(AlignmentState state)
{
    switch (state) {
    case AlignmentState::aligned: return "aligned";
    case AlignmentState::adjusting: return "adjusting";
    case AlignmentState::direct: return "direct";
    case AlignmentState::notMeasured: return "notMeasured";
    }
    return "aligned";
}

// The case stored as `text`, exactly (letter case matters).
constexpr std::optional<AlignmentState> alignmentStateFromRawValue(std::string_view text)
{
    for (const auto state : allAlignmentStates)
        if (rawValue(state) == text) return state;
    return std::nullopt;
}

} // namespace kelmar
