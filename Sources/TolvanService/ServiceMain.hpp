#pragma once

// The audio service's start, run and SIGTERM or SIGINT shutdown (the
// tap workers are a program of their own).

#include <memory>
#include <optional>
#include <string>

namespace platform::audio {
class AudioHardware;
}

namespace platform::desktop {
class Workspace;
}

namespace tolvan::ServiceMain {

// Takes the single-instance lock in the runtime folder (made 0700 when
// missing). None when this process now owns the runtime; otherwise the exit
// code (0 when another service holds the lock, 1 when the folder or the lock
// cannot be used). Taken before the audio system is reached: a second copy
// must never act on the graph of the service that runs (take over its hold
// sinks, then end them as it exits). Asked again, it answers the same.
std::optional<int> claimInstance();

// Takes the single-instance lock (claimInstance), builds the configuration store, the
// runtime and the control server, arms the SIGTERM and SIGINT shutdown and
// serves until the process ends. Returns (or ends the process with) the exit
// code: 0 when another service holds the lock or after a shutdown signal, 1
// when the lock cannot be opened or taken for another reason or the control
// server cannot start. `hardware` and `workspace` are the audio system and
// the workspace `main` chose.
int run(std::shared_ptr<platform::audio::AudioHardware> hardware, std::shared_ptr<platform::desktop::Workspace> workspace);

// "TOLVAN_APP_VERSION"; none when it is not set (an empty value is a value).
std::optional<std::string> versionFromEnvironment();

} // namespace tolvan::ServiceMain
