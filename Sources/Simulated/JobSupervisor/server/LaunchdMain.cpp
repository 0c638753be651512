// tolvan-launchd: this user's agent supervisor. Started on demand by
// tolvan-launchctl; runs until SIGTERM.
//   tolvan-launchd [--socket PATH] [--daemonize] | --help | --version

#include "Simulated/JobSupervisor/LaunchdError.hpp"
#include "Simulated/JobSupervisor/Paths.hpp"
#include "Simulated/JobSupervisor/Supervisor.hpp"

#include "Support/ProgramOptions.hpp"

#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

using namespace simulated::jobsupervisor;

namespace {
constexpr const char* usage = "usage: tolvan-launchd [--socket PATH] [--daemonize] | --help | --version\n";
} // namespace

int main(int argc, char** argv)
{
    SupervisorOptions options{controlSocketPath(), disabledLabelsPath()};
    bool daemonize = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--daemonize") daemonize = true;
        else if (a == "--socket" && i + 1 < argc) options.socketPath = argv[++i];
        else if (const auto answered = kelmar::ProgramOptions::answer(a, "tolvan-launchd", usage)) return *answered;
        else return kelmar::ProgramOptions::refuse(usage);
    }
    if (daemonize) {
        const pid_t child = ::fork();
        if (child < 0) return 1;
        if (child > 0) return 0;
        ::setsid();
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            if (null > 2) ::close(null);
        }
        // Whatever the starting program had open is not the supervisor's.
        ::close_range(3, ~0U, 0);
    }
    try {
        return runSupervisor(options);
    } catch (const LaunchdError& e) {
        std::fprintf(stderr, "tolvan-launchd: %s\n", e.what());
        return 1;
    }
}
