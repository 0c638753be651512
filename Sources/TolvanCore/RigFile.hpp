#pragma once

// The configuration payload of a saved scene: the mixer configuration and,
// optionally, the engine library's routing model.

#include "KelmarCore/KelmarConfig.hpp"
#include "TolvanCore/TolvanConfig.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

namespace tolvan {

struct RigFile {
    // The service writes 1; nothing checks it on reading.
    std::int64_t formatVersion = 1;
    std::optional<TolvanConfig> tolvan;
    std::optional<kelmar::KelmarConfig> kelmar;

    // "formatVersion" is required and must be an integer; "tolvan" is read
    // by the lenient configuration reader (only a non-object fails it),
    // "kelmar" by the routing model's strict reader. Missing or null
    // optional keys read as none.
    static RigFile fromJSON(const nlohmann::json& value);
    // Absent parts are left out.
    nlohmann::json toJSON() const;

    bool operator==(const RigFile&) const = default;
};

} // namespace tolvan
