#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace tolvan {

// One device of an output group.
struct OutputGroupMember {
    std::string id;      // the member device's UID
    double volume = 1.0; // linear, 0.0 to 1.0
    bool muted = false;

    OutputGroupMember() = default;
    // Limits the volume to 0.0...1.0.
    OutputGroupMember(std::string id, double volume, bool muted);

    // "id" is required.
    static OutputGroupMember fromJSON(const nlohmann::json& value);
    nlohmann::json toJSON() const;

    bool operator==(const OutputGroupMember&) const = default;
};

} // namespace tolvan
