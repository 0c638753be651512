#pragma once

// What the service sends a tap worker, one JSON object per line on the
// worker's standard input: the application's complete render state
// ("state", numbered by `sequence` for the worker to say it applied it),
// what changed in it since the line before ("change", numbered the same
// way), or the order to stop ("stop", with no other key; "let-go" to a
// worker still starting as the service stops without a quit; "retire" to
// one a newer worker replaced). A spare worker,
// started ahead of need, first gets the application it is to serve
// ("assign", with the `arguments` a worker started for it would have had
// after the worker flag).
//
// A change is a merge patch of the state's JSON (members that changed, with
// objects patched member by member and a removed member as null), taken
// against the state the line before it gave, so a fader step costs a few
// dozen bytes instead of the whole state. A worker applies a change only on
// top of a state it holds; one that could not read or apply a line asks for
// the whole state again ("resync") and ignores changes until it comes.

#include "TolvanCore/TapWorkerState.hpp"

#include <nlohmann/json.hpp>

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
    // The service stops without a quit (a restart, an upgrade) while this
    // worker is still starting: it plays nothing, lets its application go
    // at its level in Tolvan through its streams' own level (muted, or its
    // fader's gain), and ends.
    static constexpr std::string_view letGoAction = "let-go";
    static constexpr std::string_view assignAction = "assign";
    static constexpr std::string_view changeAction = "change";

    std::string action;
    std::optional<TapWorkerState> state;
    std::optional<std::int64_t> sequence = std::nullopt;
    std::optional<std::vector<std::string>> arguments = std::nullopt;
    // For "change": the merge patch, an object.
    std::optional<nlohmann::json> change = std::nullopt;

    static TapWorkerEnvelope makeState(TapWorkerState state);
    static TapWorkerEnvelope makeStop();
    static TapWorkerEnvelope makeRetire();
    static TapWorkerEnvelope makeLetGo();
    static TapWorkerEnvelope makeAssign(std::vector<std::string> arguments);
    static TapWorkerEnvelope makeChange(nlohmann::json change);

    // The merge patch that turns the state JSON `from` into `to`; none when
    // `to` holds a null, which a patch cannot tell from a removal.
    static std::optional<nlohmann::json> changeBetween(const nlohmann::json& from, const nlohmann::json& to);

    friend bool operator==(const TapWorkerEnvelope&, const TapWorkerEnvelope&) = default;

    // Throws kelmar::json::EncodingError for a NaN or infinite number.
    nlohmann::json toJSON() const;
    // Throws kelmar::json::DecodingError: not an object, `action` missing or
    // not a string, or a `state` that is not a readable TapWorkerState (null
    // reads as no state), a `sequence` that is not a whole number,
    // `arguments` that are not an array of strings, or a `change` that is
    // not an object.
    static TapWorkerEnvelope fromJSON(const nlohmann::json& value);

    // The compact JSON and one line feed; nothing when it cannot be encoded.
    std::optional<std::string> encodedLine() const;
    // One line without its line feed; nothing when it cannot be read.
    static std::optional<TapWorkerEnvelope> decodeLine(std::string_view line);
};

} // namespace tolvan
