#include "TolvanCore/ServiceRun.hpp"

#include "Platform/Process/ProcessName.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <system_error>

#include <unistd.h>

namespace tolvan::ServiceRun {

namespace {

// Seconds since the system started, as the process table counts them.
std::optional<double> uptime()
{
    std::ifstream file("/proc/uptime");
    double seconds = 0;
    if (!(file >> seconds)) return std::nullopt;
    return seconds;
}

// When process `pid` started, in seconds since the system did.
std::optional<double> startOf(std::int32_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    // The name, in parentheses, may hold spaces and parentheses itself.
    const auto nameEnd = text.rfind(')');
    if (nameEnd == std::string::npos) return std::nullopt;
    std::istringstream rest(text.substr(nameEnd + 1));
    // After the name: the state (the 3rd field) up to the start (the 22nd).
    std::string field;
    for (int index = 3; index < 22; ++index)
        if (!(rest >> field)) return std::nullopt;
    unsigned long long ticks = 0;
    if (!(rest >> ticks)) return std::nullopt;
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    if (perSecond <= 0) return std::nullopt;
    return static_cast<double>(ticks) / static_cast<double>(perSecond);
}

} // namespace

std::optional<NamedRun> namedRun(const std::filesystem::path& lockFile)
{
    std::ifstream file(lockFile);
    long long named = 0;
    if (!(file >> named) || named <= 1 || named > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    const auto pid = static_cast<std::int32_t>(named);
    std::filesystem::path program = platform::process::programOf(pid);
    if (program.empty()) return std::nullopt;
    const auto started = startOf(pid);
    const auto now = uptime();
    if (!started || !now) return std::nullopt;
    return NamedRun{pid, std::move(program), std::max(*now - *started, 0.0)};
}

std::optional<double> secondsSinceAnotherStarted(
    const std::filesystem::path& lockFile, const std::filesystem::path& program, std::int32_t ended)
{
    if (program.empty()) return std::nullopt;
    const auto run = namedRun(lockFile);
    if (!run || run->pid == ended || run->program != program) return std::nullopt;
    return run->secondsSinceStarted;
}

} // namespace tolvan::ServiceRun
