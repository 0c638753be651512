#pragma once

// One effect plug-in as the service's catalogue lists it.

#include "KelmarCore/AUComponentKey.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace tolvan {

struct AudioUnitInfo {
    std::string id; // "<type>-<subtype>-<manufacturer>", unsigned decimal codes
    kelmar::AUComponentKey key;
    bool favorite = false;
    double lastScanAt = 0; // seconds since 1970

    bool operator==(const AudioUnitInfo&) const = default;

    // The catalogue identity of a component: its three codes as unsigned
    // decimal numbers joined by "-".
    static std::string identifier(const kelmar::AUComponentKey& key);

    static AudioUnitInfo fromJSON(const nlohmann::json& value);
    nlohmann::json toJSON() const;
};

} // namespace tolvan
