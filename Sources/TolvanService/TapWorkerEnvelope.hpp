#pragma once

// What the service sends a tap worker, one JSON object per line on the
// worker's standard input: the application's complete render state
// ("state"), or the order to stop ("stop", with no other key).

#include "TolvanCore/TapWorkerState.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tolvan {

struct TapWorkerEnvelope {
    static constexpr std::string_view stateAction = "state";
    static constexpr std::string_view stopAction = "stop";

    std::string action;
    std::optional<TapWorkerState> state;

    static TapWorkerEnvelope makeState(TapWorkerState state);
    static TapWorkerEnvelope makeStop();

    friend bool operator==(const TapWorkerEnvelope&, const TapWorkerEnvelope&) = default;

    // Throws kelmar::json::EncodingError for a NaN or infinite number.
    nlohmann::json toJSON() const;
    // Throws kelmar::json::DecodingError: not an object, `action` missing or
    // not a string, or a `state` that is not a readable TapWorkerState (null
    // reads as no state).
    static TapWorkerEnvelope fromJSON(const nlohmann::json& value);

    // The compact JSON and one line feed; nothing when it cannot be encoded.
    std::optional<std::string> encodedLine() const;
    // One line without its line feed; nothing when it cannot be read.
    static std::optional<TapWorkerEnvelope> decodeLine(std::string_view line);
};

} // namespace tolvan
