#pragma once

#include <nlohmann/json_fwd.hpp>

namespace tolvan {

// The five global lock switches, set as a whole.
struct GlobalLocks {
    bool volume = false;
    bool balance = false;
    bool sampleRate = false;
    bool source = false; // while on, the default output is not moved on reconnects
    bool mute = false;

    // All five off.
    static GlobalLocks none() { return {}; }

    // Any JSON object reads; each missing or unreadable key is off.
    static GlobalLocks fromJSON(const nlohmann::json& value);
    nlohmann::json toJSON() const;

    bool operator==(const GlobalLocks&) const = default;
};

} // namespace tolvan
