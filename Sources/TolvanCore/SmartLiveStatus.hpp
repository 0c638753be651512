#pragma once

// What the smart features (Follow-Me, Loudness Guard, Auto-Duck, Mic
// Auto-Follow) are doing right now.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvan {

struct SmartLiveStatus {
    std::optional<std::string> followMeHeroID;
    std::optional<std::string> followMeHeroName;
    bool loudnessGuardActive = false;
    std::optional<std::string> loudnessGuardOutputName;
    bool autoDuckActive = false;
    std::vector<std::string> autoDuckMicNames; // always written, even empty
    std::int64_t autoDuckCount = 0;
    std::optional<std::string> micFollowName;

    bool operator==(const SmartLiveStatus&) const = default;

    static SmartLiveStatus fromJSON(const nlohmann::json& value);
    nlohmann::json toJSON() const;
};

} // namespace tolvan
