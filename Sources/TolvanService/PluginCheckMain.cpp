#include "TolvanService/PluginCheckMain.hpp"

#include "WorkerProtocol/LineIO.hpp"

#include "TolvanService/PluginCheck.hpp"

#include "Platform/Process/ProcessExitWatch.hpp"

#include <cstdio>
#include <string_view>

#include <unistd.h>

namespace tolvan::PluginCheckMain {

bool runIfRequested(int argc, const char* const* argv)
{
    if (argc < 2 || argv[1] == nullptr || std::string_view(argv[1]) != flag) return false;
    // A plug-in that never returns must not outlive the service.
    platform::process::ProcessExitWatch parent(static_cast<std::int32_t>(::getppid()), [] { ::_exit(exitDone); });
    parent.start();
    const int code = run(STDIN_FILENO, STDOUT_FILENO);
    std::fflush(nullptr);
    // The plug-ins' own threads may still run; nothing else needs to.
    ::_exit(code);
}

int run(int inputFD, int outputFD)
{
    LineReader reader(inputFD);
    while (const auto line = reader.readLine()) {
        const auto request = PluginCheckRequest::decodeLine(*line);
        if (!request) return exitUnreadable;
        const auto answer = PluginCheck::perform(*request).encodedLine();
        if (!answer || !LineIO::writeAll(outputFD, *answer)) return exitUnreadable;
    }
    return exitDone;
}

} // namespace tolvan::PluginCheckMain
