#pragma once

// The one picture of the running mixer that the application draws from:
// Bypass All and engagement, one row per application and device, the default
// devices and output volume, the newest health events, the onset trail, the
// smart features and the Solo lists.

#include "TolvanCore/AppLiveStatus.hpp"
#include "TolvanCore/AudioOnset.hpp"
#include "TolvanCore/DeviceLiveStatus.hpp"
#include "TolvanCore/HealthEvent.hpp"
#include "TolvanCore/SmartLiveStatus.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmar::json {
class JSONTextWriter;
}

namespace tolvan {

struct TolvanStatus {
    bool stageMode = false;
    bool anyEngaged = false;
    std::int64_t engagedCount = 0;
    std::vector<AppLiveStatus> apps;
    std::vector<DeviceLiveStatus> devices;
    std::string defaultOutputUID;
    std::string defaultInputUID;
    std::string soundEffectsUID;
    double outputVolume = 0;
    bool outputMuted = false;
    bool outputVolumeIsSoft = false;
    bool manualDuckOn = false;
    double sampleRate = 0; // Hz
    std::int64_t bufferFrames = 0;
    std::vector<HealthEvent> health;
    std::optional<std::vector<AudioOnset>> recentOnsets;
    std::optional<SmartLiveStatus> smartLive;
    std::optional<std::vector<std::string>> soloAppIDs;
    std::optional<std::vector<std::string>> soloUnmutedAppIDs;
    // Grows with every change the service saves to the configuration, from
    // whichever client, scene or control it came: a client whose copy was
    // read at another revision reads the configuration again.
    std::uint64_t configRevision = 0;
    // The service cannot see the focus itself and takes the frontmost
    // application from the application's reports (ReportFrontmost); the
    // key is left out while it is false.
    bool frontmostReportsWanted = false;
    // The process of the last report the service took.
    std::optional<std::int32_t> reportedFrontmostPID;
    // The audio system has gone (its daemon stopped or restarts): nothing
    // is under control until the service has reconnected and rebuilt what
    // it controls. The key is left out while it is false.
    bool audioSystemGone = false;
    // The service's programs were replaced since it started (an upgrade):
    // it runs, and starts its tap workers from, the programs it started
    // with until it restarts. The key is left out while it is false.
    bool restartDue = false;

    // The first device row with exactly this id, in list order.
    std::optional<DeviceLiveStatus> device(std::string_view uid) const;

    bool operator==(const TolvanStatus&) const = default;

    // Strict, down to every nested record and list element.
    static TolvanStatus fromJSON(const nlohmann::json& value);
    // Throws kelmar::json::EncodingError on a non-finite number anywhere.
    nlohmann::json toJSON() const;
    // The same text `toJSON` dumps to; the rows are written without a
    // document of their own.
    void writeJSON(kelmar::json::JSONTextWriter& out) const;
};

} // namespace tolvan
