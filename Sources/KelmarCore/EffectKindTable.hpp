#pragma once

// The effect kinds as the engine knows them: one row per kind, in the kinds'
// declaration order, and the one place the engine lists them. A new kind is
// its case in EffectKind, its settings record, its processor and its row
// here; the application keeps its own columns (labels, the add menu, the
// editor) by the same kinds (docs/development.md, "Adding an effect").

#include "KelmarCore/EffectKind.hpp"
#include "KelmarCore/EffectProcessor.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kelmar {

struct EffectSlot;

struct EffectKindTable {
    struct Row {
        EffectKind kind;
        // The case's name in every record and file.
        std::string_view rawValue;
        // The settings document a slot added with nothing more to go on
        // starts with; empty where the slot's settings come with it (a
        // headphone profile, a hosted plug-in).
        std::vector<std::uint8_t> (*initialSettings)();
        // Builds the slot's processor for `sampleRate` (a document that does
        // not decode gives the kind's disabled settings, which pass audio
        // unchanged); null for the hosted plug-in, which lives outside the
        // chain and is reached through the chain's hooks.
        EffectProcessor (*makeProcessor)(const EffectSlot& slot, double sampleRate);
    };

    static const Row& row(EffectKind kind);
    static const std::array<Row, effectKindCount>& rows();
};

} // namespace kelmar
