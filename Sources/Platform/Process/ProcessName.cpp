#include "Platform/Process/ProcessName.hpp"

#include <algorithm>

#include <sys/prctl.h>

namespace platform::process {

std::string nameThisProcess(std::string_view name)
{
    constexpr std::size_t kept = 15; // TASK_COMM_LEN less the terminator
    std::size_t end = std::min(name.size(), kept);
    // Never half a UTF-8 character: a cut inside one goes back to before it.
    while (end < name.size() && end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    const std::string cut(name.substr(0, end));
    ::prctl(PR_SET_NAME, cut.c_str(), 0, 0, 0);
    return cut;
}

} // namespace platform::process
