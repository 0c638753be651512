#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace tolvan {

// Links a system Focus mode to a saved rig (scene).
struct FocusLink {
    std::string id;
    std::string focusName;
    std::string configName;

    // Strict: all three keys are required text.
    static FocusLink fromJSON(const nlohmann::json& value);
    nlohmann::json toJSON() const;

    bool operator==(const FocusLink&) const = default;
};

} // namespace tolvan
