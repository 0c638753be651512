#pragma once

#include "Simulated/AudioHost/AudioTypes.hpp"
#include "Simulated/AudioHost/IOCycle.hpp"
#include "Simulated/AudioHost/WorkspaceTypes.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::audio {

// One client of a world: an in-process backend or a connection of the audio
// host's server.
using ClientID = std::uint64_t;

// What the world pushes to one client. The first two are called with the
// world's lock held and must only enqueue; `ioCycle` is called without it.
class WorldClientSink {
public:
    virtual ~WorldClientSink() = default;
    virtual void propertiesChanged(std::uint64_t listenerKey, AudioObjectID object,
        const std::vector<AudioObjectPropertyAddress>& addresses) = 0;
    virtual void workspaceEvent(std::uint64_t observerKey, const WorkspaceEvent& event) = 0;
    // Runs the IOProc over the cycle and calls `cycle->complete()` (at once
    // or later, from any thread).
    virtual void ioCycle(const std::shared_ptr<IOCycle>& cycle) = 0;
    // Called on the world's cycle thread, without its lock, for a cycle still
    // unanswered when it is due: takes in an answer that has arrived but that
    // no other thread has taken in yet. Must not wait.
    virtual void collectAnswers() {}
};

} // namespace platform::audio
