// tolvan-launchctl: the launchctl commands of this user's domain, carried
// out by the supervisor (started when none runs). Exit status and text are
// the supervisor's.
//   tolvan-launchctl bootstrap gui/<uid> PLIST
//   tolvan-launchctl bootout gui/<uid>/LABEL
//   tolvan-launchctl print gui/<uid>/LABEL
//   tolvan-launchctl enable|disable gui/<uid>/LABEL
//   tolvan-launchctl kickstart [-k] [-p] gui/<uid>/LABEL
//   tolvan-launchctl --help | --version
// No arguments, or an option in place of the command (--help, --version,
// or one it does not know), are answered here, without starting a
// supervisor.

#include "Simulated/JobSupervisor/LaunchctlClient.hpp"
#include "Simulated/JobSupervisor/LaunchdError.hpp"
#include "Simulated/JobSupervisor/Paths.hpp"

#include "Support/ProgramOptions.hpp"

#include <cstdio>
#include <string>
#include <vector>

using namespace simulated::jobsupervisor;

namespace {
constexpr const char* usage =
    "usage: tolvan-launchctl bootstrap|bootout|print|enable|disable|kickstart [-k] [-p] DOMAIN[/LABEL] [PLIST]\n"
    "       tolvan-launchctl --help | --version\n";
} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty()) {
        std::fputs(usage, stderr);
        return kUsage;
    }
    if (arguments.front().rfind('-', 0) == 0) {
        if (const auto answered = kelmar::ProgramOptions::answer(arguments.front(), "tolvan-launchctl", usage))
            return *answered;
        return kelmar::ProgramOptions::refuse(usage);
    }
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
