#pragma once

// Which processor an effect slot asks for, stored as its case name.

#include <array>
#include <optional>
#include <string_view>

namespace kelmar {

enum class EffectKind { eq10, compressor, magicBoost, headphoneEQ, balancePan, noiseSuppressor, audioUnit };

// Every case, in declaration order.
inline constexpr std::array<EffectKind, 7> allEffectKinds = {
    EffectKind::eq10,       EffectKind::compressor,      EffectKind::magicBoost, EffectKind::headphoneEQ,
    EffectKind::balancePan, EffectKind::noiseSuppressor, EffectKind::audioUnit};

constexpr std::string_view rawValue(EffectKind kind)
{
    switch (kind) {
    case EffectKind::eq10: return "eq10";
    case EffectKind::compressor: return "compressor";
    case EffectKind::magicBoost: return "magicBoost";
    case EffectKind::headphoneEQ: return "headphoneEQ";
    case EffectKind::balancePan: return "balancePan";
    case EffectKind::noiseSuppressor: return "noiseSuppressor";
    case EffectKind::audioUnit: return "audioUnit";
    }
    return "eq10";
}

// The case stored as `text`, exactly ("EQ10" names no case).
constexpr std::optional<EffectKind> effectKindFromRawValue(std::string_view text)
{
    for (const auto kind : allEffectKinds)
        if (rawValue(kind) == text) return kind;
    return std::nullopt;
}

} // namespace kelmar
