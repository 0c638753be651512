#pragma once

// Which processor an effect slot asks for, stored as its case name. What
// each kind is to the engine (its stored name, the settings a new slot starts
// with, the processor that renders it) is its row of EffectKindTable.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace kelmar {

// `audioUnit` (a hosted plug-in) stays the last case: `effectKindCount`
// counts up to it, and each table over the kinds is checked against that
// count when it compiles.
enum class EffectKind { eq10, compressor, magicBoost, headphoneEQ, balancePan, noiseSuppressor, audioUnit };

inline constexpr std::size_t effectKindCount = static_cast<std::size_t>(EffectKind::audioUnit) + 1;

// Every case, in declaration order.
inline constexpr std::array<EffectKind, effectKindCount> allEffectKinds = [] {
    std::array<EffectKind, effectKindCount> kinds{};
    for (std::size_t i = 0; i < effectKindCount; ++i) kinds[i] = static_cast<EffectKind>(i);
    return kinds;
}();

// The kind's stored name ("eq10").
std::string_view rawValue(EffectKind kind);

// The case stored as `text`, exactly ("EQ10" names no case).
std::optional<EffectKind> effectKindFromRawValue(std::string_view text);

} // namespace kelmar
