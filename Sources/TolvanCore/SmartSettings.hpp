#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvan {

// Settings of Follow-Me, Loudness Guard, Auto-Duck and Mic Auto-Follow, with
// the Leave Alone list and the protection of music-production applications.
// Every level is kept within its range.
struct SmartSettings {
    struct ClosedRange {
        double lowerBound;
        double upperBound;
        bool contains(double value) const { return value >= lowerBound && value <= upperBound; }
    };
    static constexpr ClosedRange autoDuckDepthRange{-30.0, -3.0};
    static constexpr std::size_t maxPreferredMics = 8;

    bool followMe = false;
    double followMeBackgroundPercent = 0.0; // 0...100; level of the other applications, 0 = silenced
    bool loudnessGuard = false;
    double loudnessGuardCeilingDBFS = -3.0; // -24...0
    bool autoDuck = false;
    bool micFollow = false;
    double autoDuckDepthDB = -12.0; // -30...-3
    std::vector<std::string> leaveAloneBundleIDs;
    bool protectMusicApps = true;
    std::vector<std::string> preferredMicUIDs; // most preferred first, at most 8

    SmartSettings() = default;
    // Keeps every level within its range and the first 8 microphones.
    SmartSettings(bool followMe, double followMeBackgroundPercent, bool loudnessGuard, double loudnessGuardCeilingDBFS,
                  bool autoDuck, bool micFollow, double autoDuckDepthDB, std::vector<std::string> leaveAloneBundleIDs,
                  bool protectMusicApps, std::vector<std::string> preferredMicUIDs);

    static SmartSettings defaults() { return {}; }

    // Whether the smart features must leave the application alone: listed
    // in Leave Alone, or a protected music-production application.
    bool leavesAlone(std::string_view bundleID) const;

    // Moves the microphone to the front of the preferred list; empty text
    // changes nothing.
    void preferMic(const std::string& uid);

    // Any JSON object reads, starting from defaults(); the two older keys
    // "followMeDuckDB" and "loudnessGuardCapPercent" are read when the
    // current ones give no value, and are never written.
    static SmartSettings fromJSON(const nlohmann::json& value);
    nlohmann::json toJSON() const;

    bool operator==(const SmartSettings&) const = default;
};

} // namespace tolvan
