#pragma once

// Whether a tap worker's metrics tick has anything to tell the service.
// The service keeps what the worker last reported, so a tick sends its line
// only when that would change what the service knows: a buffer size, the
// latency or the device it plays to; whether the level counts as audible;
// the first raw audio; whether its I/O, or its raw audio, still runs (the
// service takes the time of one that runs as now, and ages one that
// stopped from when it last ran). Only while a client watches the figures
// does the level go out as the mixer's meter shows it (its segment), and,
// at most every `refreshSeconds`, as it is. A worker whose figures stay as
// they were sends a tick only every `keepAliveSeconds`, so that the
// service can tell it from one that hangs.

#include "WorkerProtocol/TapWorkerEvent.hpp"

#include <optional>

namespace tolvan {

class MetricsGate {
public:
    // `keepAliveSeconds`: the longest it lets no tick through.
    MetricsGate(double refreshSeconds, double keepAliveSeconds)
        : refreshSeconds_(refreshSeconds), keepAliveSeconds_(keepAliveSeconds)
    {
    }

    // Whether `tick` (a "metrics" event made at `now`, in seconds on any
    // steady clock) is to be sent, `watched` saying whether a client
    // watches the figures; when so, it is what the service knows from then
    // on.
    bool pass(const TapWorkerEvent& tick, double now, bool watched);
    // The next tick goes out whatever it says: a client began to watch,
    // and what the service holds of the level may be long out of date.
    void forget() { sent_.reset(); }

private:
    double refreshSeconds_;
    double keepAliveSeconds_;
    std::optional<TapWorkerEvent> sent_;
    double sentAt_ = 0;
};

} // namespace tolvan
