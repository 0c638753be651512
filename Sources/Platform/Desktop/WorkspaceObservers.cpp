#include "Platform/Desktop/WorkspaceObservers.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"

namespace platform::desktop {

using platform::dispatch::SerialQueue;

namespace {

SerialQueue& releaseQueue()
{
    // Lives for the whole process; never destroyed, so never joined from a
    // queue thread at exit.
    static auto* queue = new SerialQueue("platform.desktop.release");
    return *queue;
}

} // namespace

DispatchQueue notificationQueue()
{
    static const DispatchQueue* queue = new DispatchQueue(std::make_shared<SerialQueue>("platform.desktop.notify"));
    return *queue;
}

void releaseLater(DispatchQueue queue)
{
    if (!queue) return;
    releaseQueue().async([q = std::move(queue)]() mutable { q.reset(); });
}

WorkspaceObservers::~WorkspaceObservers()
{
    std::lock_guard lock(mutex_);
    for (auto& [key, observer] : observers_) releaseLater(std::move(observer.queue));
}

void WorkspaceObservers::add(std::uint64_t key, DispatchQueue queue, WorkspaceObserverBlock block)
{
    std::lock_guard lock(mutex_);
    observers_[key] = {queue ? std::move(queue) : notificationQueue(),
        std::make_shared<const WorkspaceObserverBlock>(std::move(block))};
}

bool WorkspaceObservers::remove(std::uint64_t key)
{
    std::lock_guard lock(mutex_);
    auto it = observers_.find(key);
    if (it == observers_.end()) return false;
    releaseLater(std::move(it->second.queue));
    observers_.erase(it);
    return true;
}

void WorkspaceObservers::deliver(std::uint64_t key, const WorkspaceEvent& event)
{
    std::lock_guard lock(mutex_);
    auto it = observers_.find(key);
    if (it == observers_.end()) return;
    it->second.queue->async([block = it->second.block, event] { (*block)(event); });
}

} // namespace platform::desktop
