#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace tolvan {

// Lowers some applications while another one is active.
struct AutoDuckRule {
    std::string id;
    std::string triggerBundleID;
    std::vector<std::string> duckedBundleIDs;
    double duckDB = -18.0;     // at most 0.0
    double recoveryMS = 900.0; // at least 50.0
    bool enabled = true;

    AutoDuckRule() = default;
    // Limits duckDB to at most 0.0 and recoveryMS to at least 50.0.
    AutoDuckRule(std::string id, std::string triggerBundleID, std::vector<std::string> duckedBundleIDs, double duckDB,
                 double recoveryMS, bool enabled);

    // "triggerBundleID" is required; a missing or unreadable "id" gets a
    // freshly generated UUID on every read.
    static AutoDuckRule fromJSON(const nlohmann::json& value);
    nlohmann::json toJSON() const;

    bool operator==(const AutoDuckRule&) const = default;
};

} // namespace tolvan
