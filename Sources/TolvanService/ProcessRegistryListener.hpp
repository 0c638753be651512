#pragma once

// How the runtime learns that audio processes appeared or went away between
// snapshots: an observer of the audio system's list of processes,
// delivered on the runtime's serial queue. Each change, once the audio system is
// ready, arms the per-process output listeners, forces a snapshot read and
// nudges the smart tick, in that order; before that it is ignored.
//
// The listener lasts for the life of the process; once this object is gone
// its deliveries do nothing. The actions are the runtime's and should hold
// it weakly.

#include "Platform/Audio/AudioHardware.hpp"

#include <functional>
#include <memory>

namespace tolvan {

class ProcessRegistryListener {
public:
    struct Actions {
        std::function<bool()> audioSystemReady;
        std::function<void()> armOutputRunningListeners;
        std::function<void(bool force)> refreshAudioSnapshotsIfNeeded;
        std::function<void()> nudgeSmart;
    };

    explicit ProcessRegistryListener(Actions actions);
    ~ProcessRegistryListener();
    ProcessRegistryListener(const ProcessRegistryListener&) = delete;
    ProcessRegistryListener& operator=(const ProcessRegistryListener&) = delete;

    // Adds the listener to `hardware` on `serialQueue`; answers whether the
    // audio system took it.
    bool install(platform::audio::AudioHardware& hardware, platform::audio::DispatchQueue serialQueue);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace tolvan
