#pragma once

// The state lines of one tap worker, as the service writes them: the first
// whole, each later one as what changed since the line before, so a fader
// step sends the worker its new level and not its whole state again. After
// `sendWhole` (the worker said it lost track) the next line is whole again.
// Used from one thread at a time.

#include "TolvanCore/TapWorkerState.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tolvan {

class WorkerStateLines {
public:
    // `given`: the state the worker was already sent whole, if any.
    explicit WorkerStateLines(const std::optional<TapWorkerState>& given = std::nullopt);

    // The line that brings the worker from the last line's state to
    // `state`, numbered `sequence`; none when it cannot be encoded.
    std::optional<std::string> next(const TapWorkerState& state, std::int64_t sequence);
    void sendWhole() { given_.reset(); }

private:
    std::optional<nlohmann::json> given_;
};

} // namespace tolvan
