#pragma once

// Whether a tap worker's metrics tick has anything to tell the service.
// The service keeps what the worker last reported, so a tick sends its line
// only when that would change what the service knows: a buffer size, the
// latency or the device it plays to; the level, as far as the mixer shows
// it (its meter's segment) or takes it for audible; the first raw audio;
// or, at most every `refreshSeconds`, the times its I/O and its raw audio
// last ran, which the service's health checks and its recent-signal window
// read as they age. A worker whose I/O stopped, or whose application is
// silent with its I/O stopped, sends nothing.

#include "WorkerProtocol/TapWorkerEvent.hpp"

#include <optional>

namespace tolvan {

class MetricsGate {
public:
    explicit MetricsGate(double refreshSeconds) : refreshSeconds_(refreshSeconds) {}

    // Whether `tick` (a "metrics" event made at `now`, in seconds on any
    // steady clock) is to be sent; when so, it is what the service knows
    // from then on.
    bool pass(const TapWorkerEvent& tick, double now);

private:
    double refreshSeconds_;
    std::optional<TapWorkerEvent> sent_;
    double sentAt_ = 0;
};

} // namespace tolvan
