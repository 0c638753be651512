#pragma once

#include "KelmarCore/ChainSettings.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvan {

// One application's stored controls, keyed by its bundle identifier.
struct AppAudioState {
    std::string id;
    std::string displayName;
    double volume = 1.0; // linear, 0.0 to 1.0
    bool muted = false;
    kelmar::ChainSettings chain = kelmar::ChainSettings::empty(); // its overdrive is the boost
    std::string redirectUID; // empty follows the system's default output
    bool favorite = false;
    std::int64_t favoriteRank = 0;
    std::optional<std::int64_t> displayRank; // none = not ranked yet
    bool showInMenuBar = false;
    bool metersEnabled = true;
    bool directLocked = false; // stays on its direct path, never tapped
    bool muteWhileBypassed = false;
    std::optional<double> timedMuteUntil; // seconds since 1970
    std::vector<std::string> pinnedEffectIDs;
    std::map<std::string, double> volumePerDevice; // device UID to linear volume (not limited)
    bool controlAttached = false; // stays under control whatever else it has
    bool steadyVolume = false;

    AppAudioState() = default;
    // Arguments in the writer's key order; only the volume is limited (0...1).
    AppAudioState(std::string id, std::string displayName, double volume, bool muted, kelmar::ChainSettings chain,
                  std::string redirectUID, bool favorite, std::int64_t favoriteRank,
                  std::optional<std::int64_t> displayRank, bool showInMenuBar, bool metersEnabled, bool directLocked,
                  std::optional<double> timedMuteUntil, bool muteWhileBypassed,
                  std::vector<std::string> pinnedEffectIDs, std::map<std::string, double> volumePerDevice,
                  bool steadyVolume, bool controlAttached);

    // Whether the stored settings need a process tap.
    bool isEngaged() const;

    // "id" is required; a missing or unreadable "displayName" takes the id.
    static AppAudioState fromJSON(const nlohmann::json& value);
    nlohmann::json toJSON() const;

    bool operator==(const AppAudioState&) const = default;
};

// The gain of a fader at `volume`: the quadratic volume law up to unity (a
// boost is a stage of its own); 0 for anything not above 0 (NaN too). The
// tap worker renders by it, and the service holds a turned-down application
// at it before its worker plays.
inline double faderGain(double volume) noexcept
{
    return !(volume > 0.0) ? 0.0 : volume >= 1.0 ? 1.0 : volume * volume;
}

} // namespace tolvan
