#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace tolvan {

// Ties one application to one output device. A locked lane reserves the
// device: no other application may be redirected to it.
struct WorkspaceLane {
    std::string id;
    std::string appBundleID;
    std::string deviceUID;
    bool locked = true;

    // "appBundleID" and "deviceUID" are required; a missing or unreadable
    // "id" gets a freshly generated UUID on every read.
    static WorkspaceLane fromJSON(const nlohmann::json& value);
    nlohmann::json toJSON() const;

    bool operator==(const WorkspaceLane&) const = default;
};

} // namespace tolvan
