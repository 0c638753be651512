#pragma once

// The service's one answer to each control request: whether it succeeded,
// a text, and optionally the live status, an encoded payload and a warning.

#include "TolvanCore/TolvanStatus.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvan {

struct TolvanReply {
    bool ok = false;
    std::string message;
    std::optional<TolvanStatus> status;
    // A JSON document the service encoded (most often an array of records);
    // standard Base64 on the wire, zero bytes as "".
    std::optional<std::vector<std::uint8_t>> payload;
    // Set on a change that is in force (`ok` true) with something the user
    // must know, such as a save that failed: the application shows it as a
    // warning and keeps the change. Omitted when absent; older readers
    // ignore it.
    std::optional<std::string> warning = std::nullopt;

    bool operator==(const TolvanReply&) const = default;

    static TolvanReply fromJSON(const nlohmann::json& value);
    nlohmann::json toJSON() const;
    // Compact text, byte for byte `kelmar::json::dump(toJSON())`, written
    // without building the document (a status reply goes out several times
    // a second). Throws kelmar::json::EncodingError on a non-finite number.
    std::string toJSONText() const;
};

} // namespace tolvan
