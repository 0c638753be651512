#pragma once

// The client side of listener, observer and IOProc registrations, shared by
// the in-process and the remote backends: the world only knows keys; the
// blocks and their queues stay in the client's own process.

#include "Platform/Desktop/WorkspaceObservers.hpp"
#include "Simulated/AudioHost/PropertyHardware.hpp"
#include "Simulated/AudioHost/IOCycle.hpp"
#include "Platform/Dispatch/RealTimeThread.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::audio {

class ClientTables {
public:
    ClientTables();
    ~ClientTables();

    // A new key for (object, address, queue, block).
    std::uint64_t addListener(AudioObjectID object, const AudioObjectPropertyAddress& address, DispatchQueue queue,
        const AudioObjectPropertyListenerBlock& block);
    // The key of an identical registration, removed from the table.
    std::optional<std::uint64_t> removeListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
        const DispatchQueue& queue, const AudioObjectPropertyListenerBlock& block);
    void forgetListener(std::uint64_t key);
    // Posts the listener's block to its queue.
    void deliverProperty(std::uint64_t key, AudioObjectID object, const std::vector<AudioObjectPropertyAddress>& addresses);

    std::uint64_t addObserver(DispatchQueue queue, WorkspaceObserverBlock block);
    bool removeObserver(std::uint64_t key);
    void deliverWorkspace(std::uint64_t key, const WorkspaceEvent& event);

    void addIOProc(AudioDeviceIOProcID id, AudioObjectID device, DispatchQueue queue, AudioDeviceIOBlock block);
    void removeIOProc(AudioDeviceIOProcID id);
    // Runs the IOProc's block over the cycle on its queue, waits for it, and
    // completes the cycle. An unknown IOProc completes with silence.
    void runIOCycle(IOCycle& cycle);
    // Runs the IOProc's block over the cycle at once on the calling thread
    // when its queue is idle (an unknown IOProc's cycle stays silent); false
    // when the queue is busy, and then nothing ran. Allocates nothing.
    bool runIOCycleHere(IOCycle& cycle);
    // The same without making the caller wait for other work: the block runs
    // at once on the calling thread when its queue is idle, else later on the
    // queue; `done` runs after it (at once for an unknown IOProc).
    void runIOCycleAsync(const std::shared_ptr<IOCycle>& cycle, std::function<void()> done);

private:
    struct Listener {
        std::uint64_t key;
        AudioObjectID object;
        AudioObjectPropertyAddress address;
        DispatchQueue queue;
        AudioObjectPropertyListenerBlock block;
    };
    struct IOProc {
        AudioObjectID device;
        DispatchQueue queue;
        std::shared_ptr<const AudioDeviceIOBlock> block;
    };

    // The IOProc's queue and block, left empty for an unknown IOProc; takes
    // the lock only to copy them, as every cycle does.
    void lookUpIOProc(AudioDeviceIOProcID id, DispatchQueue& queue, std::shared_ptr<const AudioDeviceIOBlock>& block);

    // Queues let go of by the tables are released on another thread, so that
    // a block removing its own registration never destroys its own queue.
    void release(DispatchQueue queue);

    // Taken by the connection's real-time reader for every cycle as well as
    // by the threads that register listeners and IOProcs.
    platform::dispatch::PriorityInheritanceMutex mutex_;
    std::uint64_t nextKey_ = 1;
    std::vector<Listener> listeners_;
    desktop::WorkspaceObservers observers_;
    std::map<std::uint64_t, IOProc> ioProcs_;
};

} // namespace platform::audio
