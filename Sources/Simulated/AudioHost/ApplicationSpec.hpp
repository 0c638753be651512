#pragma once

#include "Simulated/AudioHost/WorkspaceTypes.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace platform::audio {

// A running application of the simulated machine as a world command adds it.
struct ApplicationSpec {
    std::int32_t pid = 0; // 0: the world assigns one
    std::optional<std::string> bundleID;
    std::string name;
    ApplicationActivationPolicy policy = ApplicationActivationPolicy::regular;

    static ApplicationSpec fromJSON(const nlohmann::json& json);
};

// The name an activation policy has in world commands and descriptions.
const char* activationPolicyName(ApplicationActivationPolicy policy);

} // namespace platform::audio
