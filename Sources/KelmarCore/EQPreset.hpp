#pragma once

// A named, complete equaliser setting: one of the built-in presets or one the
// user saved.

#include "KelmarCore/EQ10Settings.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace kelmar {

struct EQPreset {
    // Built-in ids start with "builtin-".
    std::string id;
    std::string name;
    // Name of a system symbol shown beside the preset.
    std::string icon;
    EQ10Settings settings;
    bool builtin = false;

    friend bool operator==(const EQPreset&, const EQPreset&) = default;

    // "id", "name", "icon", "settings" (an EQ10Settings object) and "builtin",
    // all required.
    nlohmann::json toJSON() const;
    static EQPreset fromJSON(const nlohmann::json& value);
};

} // namespace kelmar
