#include "Simulated/AudioHost/HoldObservers.hpp"

#include "Simulated/AudioHost/World.hpp"

namespace platform::audio {

namespace {
const AudioObjectPropertyAddress heldTaps{
    kAudioHardwarePropertyHeldTaps, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

std::uint64_t HoldObservers::add(PropertyHardware& hardware, DispatchQueue queue, std::function<void()> changed)
{
    if (!queue || !changed) return 0;
    AudioObjectPropertyListenerBlock block(
        [changed = std::move(changed)](std::span<const AudioObjectPropertyAddress>) { changed(); });
    if (hardware.addPropertyListener(kAudioObjectSystemObject, heldTaps, queue, block) != kAudioHardwareNoError)
        return 0;
    std::lock_guard guard(lock_);
    observers_.emplace(block.id(), std::make_pair(std::move(queue), block));
    return block.id();
}

void HoldObservers::remove(PropertyHardware& hardware, std::uint64_t token)
{
    std::pair<DispatchQueue, AudioObjectPropertyListenerBlock> observer;
    {
        std::lock_guard guard(lock_);
        const auto it = observers_.find(token);
        if (it == observers_.end()) return;
        observer = std::move(it->second);
        observers_.erase(it);
    }
    (void)hardware.removePropertyListener(kAudioObjectSystemObject, heldTaps, observer.first, observer.second);
}

} // namespace platform::audio
