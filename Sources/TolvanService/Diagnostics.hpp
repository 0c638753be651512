#pragma once

// The diagnostics document: the service's whole state for troubleshooting.

#include "TolvanCore/HealthEvent.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace tolvan {

struct Diagnostics {
    std::string version;
    double timestamp = 0; // seconds since 1970
    TolvanStatus status;
    TolvanConfig config;
    std::vector<HealthEvent> healthLog; // the whole log, oldest first
    std::int64_t auCount = 0;
    std::string os;

    // Every key is required.
    static Diagnostics fromJSON(const nlohmann::json& value);
    nlohmann::json toJSON() const;
};

// The operating system's version text, as the process reports it.
std::string operatingSystemVersionString();

} // namespace tolvan
