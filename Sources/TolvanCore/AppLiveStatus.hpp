#pragma once

// One application row of the live status: identity and process, what the
// service hears from it now, whether the engine controls it, and the user's
// stored settings as they take effect.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace kelmar::json {
class JSONTextWriter;
}

namespace tolvan {

struct AppLiveStatus {
    std::string id; // bundle identifier
    std::string displayName;
    std::optional<std::int64_t> pid;
    bool isRunning = false;
    bool isPlayingAudio = false;
    std::optional<bool> isCapturingAudio;
    std::optional<bool> hasRecentAudioSignal;
    std::optional<double> secondsSinceAudio;
    bool engaged = false;
    bool directLocked = false;
    float level = 0; // linear
    double addedLatencyMS = 0;
    std::int64_t addedLatencySamples = 0;
    double volume = 1.0;
    bool muted = false;
    double boost = 1.0;
    std::string redirectUID;
    std::optional<std::string> tapSourceUID;
    std::optional<std::string> tapOutputUID;
    std::optional<std::int64_t> displayRank;
    std::optional<bool> userControlled;
    std::optional<bool> steadyVolume;
    bool isUserApp = false;
    std::optional<bool> audioCapable;
    std::optional<bool> soloed;
    std::optional<std::string> controlIssue;

    bool operator==(const AppLiveStatus&) const = default;

    // Strict: a missing, null or mistyped required key fails the record;
    // optional keys read as absent when missing or null.
    static AppLiveStatus fromJSON(const nlohmann::json& value);
    // Absent optionals are left out. Throws kelmar::json::EncodingError on a
    // non-finite number.
    nlohmann::json toJSON() const;
    // The same text `toJSON` dumps to, written without the document: a
    // status carries a row per application several times a second.
    void writeJSON(kelmar::json::JSONTextWriter& out) const;
};

} // namespace tolvan
