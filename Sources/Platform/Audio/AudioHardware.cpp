#include "Platform/Audio/AudioHardware.hpp"

#include <mutex>

namespace platform::audio {

namespace {

std::mutex& currentMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<AudioHardware>& currentSlot()
{
    static std::shared_ptr<AudioHardware> slot;
    return slot;
}

} // namespace

// Defined by the simulated host's client: the backend the environment asks for.
std::shared_ptr<AudioHardware> makeHardwareFromEnvironment();

AudioHardware::~AudioHardware() = default;

std::shared_ptr<AudioHardware> AudioHardware::current()
{
    std::lock_guard lock(currentMutex());
    auto& slot = currentSlot();
    if (!slot) slot = makeHardwareFromEnvironment();
    return slot;
}

std::shared_ptr<AudioHardware> AudioHardware::setCurrent(std::shared_ptr<AudioHardware> hardware)
{
    std::lock_guard lock(currentMutex());
    auto previous = std::move(currentSlot());
    currentSlot() = std::move(hardware);
    return previous;
}

std::uint64_t hostTimeNow() { return AudioHardware::current()->currentHostTime(); }

} // namespace platform::audio
