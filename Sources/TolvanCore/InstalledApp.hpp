#pragma once

// One application installed on the machine, as the service lists it.

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace tolvan {

struct InstalledApp {
    std::string id; // bundle identifier
    std::string name;
    std::string path; // the bundle's location; empty when there is none
    bool audioCapable = false;

    bool operator==(const InstalledApp&) const = default;

    static InstalledApp fromJSON(const nlohmann::json& value);
    nlohmann::json toJSON() const;
};

} // namespace tolvan
