#pragma once

// The audio service's start, run and SIGTERM or SIGINT shutdown (the
// program's entry handles the tap-worker role before this is reached).

#include <optional>
#include <string>

namespace tolvan::ServiceMain {

// Takes the single-instance lock, builds the configuration store, the
// runtime and the control server, arms the SIGTERM and SIGINT shutdown and
// serves until the process ends. Returns (or ends the process with) the exit
// code: 0 when another service holds the lock or after a shutdown signal, 1
// when the lock cannot be opened or taken for another reason or the control
// server cannot start.
int run();

// "TOLVAN_APP_VERSION"; none when it is not set (an empty value is a value).
std::optional<std::string> versionFromEnvironment();

} // namespace tolvan::ServiceMain
