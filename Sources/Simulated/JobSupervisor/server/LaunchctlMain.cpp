// tolvan-launchctl: the launchctl commands of this user's domain, carried
// out by the supervisor (started when none runs). Exit status and text are
// the supervisor's.
//   tolvan-launchctl bootstrap gui/<uid> PLIST
//   tolvan-launchctl bootout gui/<uid>/LABEL
//   tolvan-launchctl print gui/<uid>/LABEL
//   tolvan-launchctl enable|disable gui/<uid>/LABEL
//   tolvan-launchctl kickstart [-k] [-p] gui/<uid>/LABEL

#include "Simulated/JobSupervisor/LaunchctlClient.hpp"
#include "Simulated/JobSupervisor/LaunchdError.hpp"
#include "Simulated/JobSupervisor/Paths.hpp"

#include <cstdio>
#include <string>
#include <vector>

using namespace simulated::jobsupervisor;

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    try {
        LaunchctlClient client(controlSocketPath(), LaunchctlClient::defaultSupervisorProgram());
        const auto result = client.send(arguments);
        std::fputs(result.output.c_str(), result.status == 0 ? stdout : stderr);
        return result.status;
    } catch (const LaunchdError& e) {
        std::fprintf(stderr, "tolvan-launchctl: %s\n", e.what());
        return 1;
    }
}
