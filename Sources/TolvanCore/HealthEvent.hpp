#pragma once

// One entry of the engine's health log.

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace tolvan {

struct HealthEvent {
    std::string id; // upper-case UUID text, new for each event
    double at = 0;  // seconds since 1970
    std::string kind;
    std::string detail;

    bool operator==(const HealthEvent&) const = default;

    static HealthEvent fromJSON(const nlohmann::json& value);
    nlohmann::json toJSON() const;
};

} // namespace tolvan
