#pragma once

// The observers of the workspace a backend tells (an application activated,
// will sleep, did wake), each block delivered on its own queue; what a
// workspace keeps for addObserver.

#include "Platform/Desktop/Workspace.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace platform::desktop {

class WorkspaceObservers {
public:
    WorkspaceObservers() = default;
    ~WorkspaceObservers();
    WorkspaceObservers(const WorkspaceObservers&) = delete;
    WorkspaceObservers& operator=(const WorkspaceObservers&) = delete;

    // Registers `block` under `key`; without a queue it runs on
    // notificationQueue().
    void add(std::uint64_t key, DispatchQueue queue, WorkspaceObserverBlock block);
    bool remove(std::uint64_t key);
    // Posts the event to the observer's queue.
    void deliver(std::uint64_t key, const WorkspaceEvent& event);

private:
    struct Observer {
        DispatchQueue queue;
        std::shared_ptr<const WorkspaceObserverBlock> block;
    };
    std::mutex mutex_;
    std::map<std::uint64_t, Observer> observers_;
};

// The queue on which deliveries without a queue of their own run.
DispatchQueue notificationQueue();
// Lets go of a queue on another thread, so that a block removing its own
// registration never destroys its own queue.
void releaseLater(DispatchQueue queue);

} // namespace platform::desktop
