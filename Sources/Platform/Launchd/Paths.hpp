#pragma once

// Where the per-user supervisor listens and keeps its state.

#include <filesystem>

namespace platform::launchd {

// $TOLVAN_LAUNCHD_SOCKET when set; otherwise "tolvan-launchd/control.sock"
// in $XDG_RUNTIME_DIR, or in "/tmp/tolvan-launchd-<uid>" without one.
std::filesystem::path controlSocketPath();

// The labels disabled by `launchctl disable`, kept across restarts of the
// supervisor: $TOLVAN_LAUNCHD_STATE or
// "$XDG_STATE_HOME/tolvan-launchd/disabled.json" (~/.local/state by default).
std::filesystem::path disabledLabelsPath();

// Makes the folder (mode 0700) when it is missing and checks that it is a
// real folder owned by this user that nobody else can enter; throws
// LaunchdError otherwise, since the control socket must not be reachable by
// other users.
void preparePrivateFolder(const std::filesystem::path& folder);

} // namespace platform::launchd
