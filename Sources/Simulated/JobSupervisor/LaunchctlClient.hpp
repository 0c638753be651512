#pragma once

// The launchctl side: sends one command to this user's supervisor and
// answers its exit status and text. When no supervisor listens yet, one is
// started (detached, in a session of its own) and the command is sent once
// it answers.

#include "Simulated/JobSupervisor/JobTable.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace simulated::jobsupervisor {

class LaunchctlClient {
public:
    // `supervisor`: the tolvan-launchd program to start on demand; none
    // never starts one.
    LaunchctlClient(std::filesystem::path socketPath, std::optional<std::filesystem::path> supervisor);

    // Throws LaunchdError when no supervisor can be reached.
    CommandResult send(const std::vector<std::string>& arguments) const;

    // $TOLVAN_LAUNCHD when set, else "tolvan-launchd" beside the running program.
    static std::filesystem::path defaultSupervisorProgram();

private:
    std::optional<CommandResult> trySend(const std::vector<std::string>& arguments, bool& unreachable) const;
    void startSupervisor() const;

    std::filesystem::path socketPath_;
    std::optional<std::filesystem::path> supervisor_;
};

} // namespace simulated::jobsupervisor
