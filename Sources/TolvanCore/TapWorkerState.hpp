#pragma once

// Everything one tap worker needs to render its application: the record as
// the worker must play it (Solo, direct lock, mute hold and hidden list are
// already resolved by the service), the Auto-Duck rules and triggers, the
// global listening settings and the smart-feature inputs. The service sends
// it as the worker's first line and again whenever it changes.

#include "KelmarCore/GlobalListeningSettings.hpp"
#include "TolvanCore/AppAudioState.hpp"
#include "TolvanCore/AutoDuckRule.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tolvan {

// Built member by member, fields in declaration order.
struct TapWorkerState {
    AppAudioState app;
    std::string currentDefaultOutputUID; // "" until the service knows one
    double sampleRate = 48000.0;         // Hz
    bool stageMode = false;              // also set for a hidden application
    std::optional<std::string> followMeHero;
    double followMeBackgroundGain = 1.0; // linear
    double softMasterGain = 1.0;         // linear
    double manualDuckDB = 0.0;           // applied only below 0
    std::set<std::string> autoDuckApps;
    double autoDuckDB = 0.0;             // applied only below 0
    bool loudnessGuardActive = false;
    double loudnessGuardCeilingDBFS = 0.0; // 0 while the guard is off
    kelmar::GlobalListeningSettings globalListening = kelmar::GlobalListeningSettings::off();
    std::vector<AutoDuckRule> duckRules;
    std::set<std::string> activeDuckTriggers;
    // Silenced outright, not faded (a Solo that leaves the application out,
    // or a mute held while it is direct-locked): the worker zeroes its
    // buffers from the next one on. Written only when set.
    bool silenced = false;
    // Whether a client of the service watches the workers' figures (a
    // status asked for lately): only then does the worker tell the service
    // its level as the meter shows it. It renders nothing differently.
    // Written only when set.
    bool metricsWatched = false;

    bool operator==(const TapWorkerState&) const = default;

    // Strict: every key but "followMeHero", "silenced" and "metricsWatched" is required and a value of the
    // wrong type fails the whole state (DecodingError); unknown keys are
    // ignored. The nested records are read by their own readers.
    static TapWorkerState fromJSON(const nlohmann::json& value);
    // Every key, "followMeHero" only when present, "silenced" and
    // "metricsWatched" only when set; sets as arrays. Throws
    // EncodingError for a NaN or infinite number.
    nlohmann::json toJSON() const;
};

} // namespace tolvan
