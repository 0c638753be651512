#pragma once

// The hold observers of a backend of the simulated host: each is a listener
// of the held taps of the system object, which is how the world (and the
// host's socket) tells that the taps whose streams it keeps held changed.

#include "Simulated/AudioHost/PropertyHardware.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace platform::audio {

class HoldObservers {
public:
    // Registers `changed` with `hardware` (the backend that owns this);
    // answers the token `remove` takes, 0 when nothing was registered.
    std::uint64_t add(PropertyHardware& hardware, DispatchQueue queue, std::function<void()> changed);
    void remove(PropertyHardware& hardware, std::uint64_t token);

private:
    std::mutex lock_;
    std::map<std::uint64_t, std::pair<DispatchQueue, AudioObjectPropertyListenerBlock>> observers_;
};

} // namespace platform::audio
