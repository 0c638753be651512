#pragma once

// The per-user supervisor: a job table driven by real processes and the
// monotonic clock, answering launchctl commands on a Unix socket that only
// this user may use (the peer's user ID is checked on every connection).
//
// Wire format: one JSON line {"arguments": [...]} per connection, answered
// by one JSON line {"status": N, "output": "..."}.

#include <filesystem>

namespace simulated::jobsupervisor {

struct SupervisorOptions {
    std::filesystem::path socketPath;
    std::filesystem::path disabledLabelsPath;
    // With no job for this long (and no command meanwhile) the supervisor
    // leaves: a quit that booted out the last job must not leave it behind.
    double idleExitSeconds = 5.0;
};

// Runs until SIGTERM or SIGINT, then stops its jobs (SIGTERM, SIGKILL after
// the exit time-out) and returns 0; also returns 0 once it has had nothing
// to supervise for `idleExitSeconds`. Returns 0 at once when another
// supervisor already serves the socket; throws LaunchdError when it cannot
// listen.
int runSupervisor(const SupervisorOptions& options);

} // namespace simulated::jobsupervisor
