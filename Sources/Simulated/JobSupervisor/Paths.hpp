#pragma once

// Where the per-user supervisor listens and keeps its state.

#include <filesystem>

namespace simulated::jobsupervisor {

// $TOLVAN_LAUNCHD_SOCKET when set; otherwise "tolvan-launchd/control.sock"
// in $XDG_RUNTIME_DIR, or in "/tmp/tolvan-launchd-<uid>" without one.
std::filesystem::path controlSocketPath();

// The labels disabled by `launchctl disable`, kept across restarts of the
// supervisor: $TOLVAN_LAUNCHD_STATE or
// "$XDG_STATE_HOME/tolvan-launchd/disabled.json" (~/.local/state by default).
std::filesystem::path disabledLabelsPath();

} // namespace simulated::jobsupervisor
