#pragma once

// What a tap worker makes of the state lines the service sends it: a whole
// state replaces the one it holds; a change is applied on top of it. A
// change that cannot be applied (it does not read as a state of this
// application once applied) leaves the worker out of step: it asks once for
// the whole state and ignores changes until a whole state comes. A whole
// state of another application, or one that cannot be held, is ignored and
// leaves it out of step too, without asking: the same would come again.
// A change of nothing but whether the metrics are watched is in force as
// any other, but the application renders as before.

#include "WorkerProtocol/TapWorkerEnvelope.hpp"

#include "TolvanCore/TapWorkerState.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tolvan {

class TapWorkerStateFollower {
public:
    TapWorkerStateFollower(std::string bundleID, const TapWorkerState& initial);

    struct Outcome {
        std::optional<TapWorkerState> apply; // the state now in force
        bool askWhole = false;               // say "resync" to the service
        bool render = false;                 // the application renders differently
    };
    // A "state" or "change" envelope; any other is ignored.
    Outcome take(const TapWorkerEnvelope& envelope);

private:
    const std::string bundleID_;
    std::optional<nlohmann::json> current_; // none while out of step
};

} // namespace tolvan
