#pragma once

// The built-in equaliser presets.

#include "KelmarCore/EQPreset.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace kelmar {

struct EQPresets {
    // The 24 built-in presets in menu order: enabled, preamp 0 dB, built-in,
    // id "builtin-" + the name lower-cased with spaces as "-". Built once,
    // thread-safely, on first use.
    static const std::vector<EQPreset>& all();

    // The first built-in preset whose name equals `name` ignoring letter case.
    // Ids are not searched.
    static std::optional<EQPreset> named(std::string_view name);
};

} // namespace kelmar
