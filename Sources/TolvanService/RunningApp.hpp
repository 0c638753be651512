#pragma once

// One process using audio now, as the running-application list reports it.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tolvan {

struct RunningApp {
    std::string bundleID;
    std::int64_t pid = 0;
    bool isRunning = false; // the process's output is running
    std::optional<double> secondsSinceAudio; // none: never heard

    // "bundleID", "pid" and "isRunning" are required; "secondsSinceAudio"
    // is left out when absent.
    static RunningApp fromJSON(const nlohmann::json& value);
    nlohmann::json toJSON() const;

    bool operator==(const RunningApp&) const = default;
};

} // namespace tolvan
