#pragma once

// Whether the latest read of some system state (the audio-process list, the
// audio hardware) succeeded and when the last good read was, so that recovery
// acts only on fresh, trustworthy facts. A plain value without a clock: the
// owner passes the time in and guards the value.

#include <optional>

namespace tolvan {

struct DiscoveryHealth {
    std::optional<double> lastSuccessfulRead;
    std::optional<double> lastAttempt; // successful or not
    bool latestReadSucceeded = false;

    // A failure keeps the earlier successful read's time.
    void record(bool succeeded, double at);
    // True only when the latest read succeeded, at or before `now`, and less
    // than `maximumAge` seconds ago.
    bool allowsRecovery(double at, double maximumAge) const;

    bool operator==(const DiscoveryHealth&) const = default;
};

} // namespace tolvan
