#pragma once

// Applications that always stay on their direct audio path. The list the
// store hands out is always the built-in one, which is empty.

#include <nlohmann/json_fwd.hpp>

#include <set>
#include <string>
#include <vector>

namespace tolvan {

struct AutoDirectList {
    // An entry also covers every identifier that extends it after a ".".
    std::vector<std::string> bundleIDs;
    // Time stamp of the list in seconds; the built-in list has 0.
    double updatedAt = 0;

    static AutoDirectList bundled() { return AutoDirectList{}; }
    // Identifiers that are always covered; none at present.
    static const std::set<std::string>& requiredLiveHostBundleIDs();

    // Exact, case-sensitive: "com.example.app" covers itself and
    // "com.example.app.agent" but not "com.example.application".
    bool contains(const std::string& bundleID) const;
    // Adds the missing required identifiers, then sorts the list by code
    // points (duplicates stay).
    void enforceRequiredLiveHosts();

    // Strict: both keys are required and must have their types.
    static AutoDirectList fromJSON(const nlohmann::json& value);
    nlohmann::json toJSON() const;

    bool operator==(const AutoDirectList&) const = default;
};

} // namespace tolvan
