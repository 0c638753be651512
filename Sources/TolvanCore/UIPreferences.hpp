#pragma once

#include "TolvanCore/MenuBarIconStyle.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace tolvan {

// The application's own preferences; the application owns and writes them.
struct UIPreferences {
    bool simpleView = true;
    bool compactWindow = false;
    bool pinned = false;            // the panel is pinned open as a floating window
    std::string theme = "system";   // "system", "light" or "dark"; anything else follows the system
    std::string accentHex;          // empty = the default accent
    MenuBarIconStyle iconStyle = MenuBarIconStyle::systemSpeaker;
    double windowHeight = 560.0;    // points

    static UIPreferences defaults() { return {}; }

    // Any JSON object reads, starting from defaults() key by key.
    static UIPreferences fromJSON(const nlohmann::json& value);
    nlohmann::json toJSON() const;

    bool operator==(const UIPreferences&) const = default;
};

} // namespace tolvan
