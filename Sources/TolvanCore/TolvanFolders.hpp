#pragma once

// Where Tolvan keeps its files on this desktop, computed in this one place
// for the service, the application and their tools:
//   configuration()  the configuration, scenes, presets and permission store
//   state()          logs and crash reports
//   runtime()        sockets and locks
// The layout inside each folder is the programs' own.

#include <filesystem>

namespace tolvan::TolvanFolders {

// $XDG_CONFIG_HOME/tolvan (~/.config/tolvan by default).
std::filesystem::path configuration();

// $XDG_STATE_HOME/tolvan (~/.local/state/tolvan by default).
std::filesystem::path state();

// $XDG_RUNTIME_DIR/tolvan, or /tmp/tolvan-<uid> where the session has no
// runtime folder. Computed only: see prepareRuntime().
std::filesystem::path runtime();

// runtime(), made (0700) when missing and checked to be a folder of this
// user's alone. Throws kelmar::FileIO::FileError when it is not: a folder
// another user made would hand them the service's socket.
std::filesystem::path prepareRuntime();

} // namespace tolvan::TolvanFolders
