#pragma once

#include "Simulated/AudioHost/ProcessSignal.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::audio {

// An audio process of the simulated machine as a world command adds it.
struct ProcessSpec {
    std::int32_t pid = 0; // 0: the world assigns one
    std::optional<std::string> bundleID;
    std::optional<std::int32_t> responsiblePID; // the owning application of a helper
    std::optional<std::int32_t> parentPID;
    // The devices it plays to; empty: whatever the default output is.
    std::vector<std::string> deviceUIDs;
    ProcessSignal signal;
    bool runningOutput = true;
    bool runningInput = false;

    static ProcessSpec fromJSON(const nlohmann::json& json);
};

} // namespace platform::audio
