#pragma once

// Decides when installing an update (which restarts the application, and on
// a quit stops the service) would not cut audio in use: only after the
// service has reported, recently and for at least 10 seconds in a row, that
// no application captures audio or has had a recent signal. Times are
// seconds on one monotonic clock chosen by the owner.

#include <optional>
#include <string>
#include <vector>

namespace tolvan {

struct TolvanStatus;

struct UpdateSessionSafety {
    // When the last observation was made.
    std::optional<double> observedAt;
    // Start of the current run of quiet observations; none while something
    // blocks, and before any quiet observation.
    std::optional<double> quietSince;
    // Display names of the applications that blocked at the last
    // observation, in code-point order (duplicates stay).
    std::vector<std::string> blockingAppNames;

    // After every status poll; `status` is none when the poll failed.
    void observe(const std::optional<TolvanStatus>& status, double at);

    bool mayRestart(double at) const;

    bool operator==(const UpdateSessionSafety&) const = default;
};

} // namespace tolvan
