#include "Platform/PipeWire/RealTimePriority.hpp"

#include <system_error>

namespace platform::pipewire {

std::string realTimeRefusalLine(bool rtkitInstalled)
{
    const std::string start = "pipewire: the audio thread runs without real-time priority: ";
    const std::string consequence = "on a busy machine controlled applications may drop out";
    if (rtkitInstalled)
        return start + "this process's limits (RLIMIT_RTPRIO) do not allow it and rtkit, which is installed, refused it "
               "(it grants a user only so many real-time threads, and only while it runs); " + consequence;
    return start + "this process's limits (RLIMIT_RTPRIO) do not allow it and rtkit, which would grant it, is not "
           "installed; " + consequence + " (install rtkit)";
}

bool rtkitInstalled(const std::vector<std::filesystem::path>& places)
{
    for (const auto& place : places) {
        std::error_code error;
        if (std::filesystem::is_regular_file(place, error)) return true;
    }
    return false;
}

} // namespace platform::pipewire
