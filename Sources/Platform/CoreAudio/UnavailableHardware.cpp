#include "Platform/CoreAudio/UnavailableHardware.hpp"

#include <chrono>

namespace platform::coreaudio {

std::uint64_t UnavailableHardware::currentHostTime()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// Replaced by the remote backend's connection once it exists.
std::shared_ptr<AudioHardware> makeHardwareFromEnvironment() { return std::make_shared<UnavailableHardware>(); }

} // namespace platform::coreaudio
