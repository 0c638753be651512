#include "Platform/Audio/UnavailableHardware.hpp"

#include <chrono>

namespace platform::audio {

std::uint64_t UnavailableHardware::currentHostTime()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

} // namespace platform::audio
