#pragma once

// What the service sends a tap worker, one JSON object per line on the
// worker's standard input: the application's complete render state
// ("state", numbered by `sequence` for the worker to say it applied it), or
// the order to stop ("stop", with no other key). A spare worker, started
// ahead of need, first gets the application it is to serve ("assign", with
// the `arguments` a worker started for it would have had after the worker
// flag).

#include "TolvanCore/TapWorkerState.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvan {

struct TapWorkerEnvelope {
    static constexpr std::string_view stateAction = "state";
    static constexpr std::string_view stopAction = "stop";
    // Stop, leaving the streams held: a newer worker of the same application
    // has taken them over.
    static constexpr std::string_view retireAction = "retire";
    static constexpr std::string_view assignAction = "assign";

    std::string action;
    std::optional<TapWorkerState> state;
    std::optional<std::int64_t> sequence = std::nullopt;
    std::optional<std::vector<std::string>> arguments = std::nullopt;

    static TapWorkerEnvelope makeState(TapWorkerState state);
    static TapWorkerEnvelope makeStop();
    static TapWorkerEnvelope makeRetire();
    static TapWorkerEnvelope makeAssign(std::vector<std::string> arguments);

    friend bool operator==(const TapWorkerEnvelope&, const TapWorkerEnvelope&) = default;

    // Throws kelmar::json::EncodingError for a NaN or infinite number.
    nlohmann::json toJSON() const;
    // Throws kelmar::json::DecodingError: not an object, `action` missing or
    // not a string, or a `state` that is not a readable TapWorkerState (null
    // reads as no state), a `sequence` that is not a whole number, or
    // `arguments` that are not an array of strings.
    static TapWorkerEnvelope fromJSON(const nlohmann::json& value);

    // The compact JSON and one line feed; nothing when it cannot be encoded.
    std::optional<std::string> encodedLine() const;
    // One line without its line feed; nothing when it cannot be read.
    static std::optional<TapWorkerEnvelope> decodeLine(std::string_view line);
};

} // namespace tolvan
