#pragma once

// The reply of the engine's own control protocol.

#include "KelmarCore/StatusSnapshot.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace kelmar {

struct ControlReply {
    bool ok;
    std::string message;
    // Written only when present; a missing or null "status" reads as none.
    std::optional<StatusSnapshot> status;

    nlohmann::json toJSON() const;
    static ControlReply fromJSON(const nlohmann::json& value);

    bool operator==(const ControlReply&) const = default;
};

} // namespace kelmar
