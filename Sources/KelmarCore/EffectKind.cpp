#include "KelmarCore/EffectKind.hpp"

#include "KelmarCore/EffectKindTable.hpp"

namespace kelmar {

std::string_view rawValue(EffectKind kind)
{
    return EffectKindTable::row(kind).rawValue;
}

std::optional<EffectKind> effectKindFromRawValue(std::string_view text)
{
    for (const auto& row : EffectKindTable::rows())
        if (row.rawValue == text) return row.kind;
    return std::nullopt;
}

} // namespace kelmar
