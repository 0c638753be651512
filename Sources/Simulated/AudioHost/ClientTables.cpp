#include "Simulated/AudioHost/ClientTables.hpp"

#include "Platform/Dispatch/RealTimeThread.hpp"
#include "Platform/Dispatch/SerialQueue.hpp"

namespace platform::audio {

using platform::dispatch::SerialQueue;

namespace {

void runGuarded(IOCycle& cycle, const AudioDeviceIOBlock& block)
{
    try {
        cycle.run(block);
    } catch (...) {
        // A failing IOProc contributes what it wrote before failing.
    }
}

// The platform runs IOProcs on real-time threads; the queue's thread becomes
// one the first time it runs a cycle of a real-time host.
void runOnAudioThread(IOCycle& cycle, const AudioDeviceIOBlock& block)
{
    thread_local const bool realTime
        = platform::dispatch::makeCurrentThreadRealTime(platform::dispatch::RealTimePriority::processingCycle);
    (void)realTime;
    runGuarded(cycle, block);
}

} // namespace

ClientTables::ClientTables() = default;

ClientTables::~ClientTables()
{
    std::lock_guard lock(mutex_);
    for (auto& l : listeners_) release(std::move(l.queue));
    for (auto& [k, p] : ioProcs_) release(std::move(p.queue));
}

void ClientTables::release(DispatchQueue queue) { desktop::releaseLater(std::move(queue)); }

std::uint64_t ClientTables::addListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
    DispatchQueue queue, const AudioObjectPropertyListenerBlock& block)
{
    std::lock_guard lock(mutex_);
    const std::uint64_t key = nextKey_++;
    listeners_.push_back({key, object, address, queue ? std::move(queue) : desktop::notificationQueue(), block});
    return key;
}

std::optional<std::uint64_t> ClientTables::removeListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
    const DispatchQueue& queue, const AudioObjectPropertyListenerBlock& block)
{
    std::lock_guard lock(mutex_);
    const DispatchQueue& wanted = queue ? queue : desktop::notificationQueue();
    for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
        if (it->object == object && it->address == address && it->queue == wanted && it->block == block) {
            const std::uint64_t key = it->key;
            release(std::move(it->queue));
            listeners_.erase(it);
            return key;
        }
    }
    return std::nullopt;
}

void ClientTables::forgetListener(std::uint64_t key)
{
    std::lock_guard lock(mutex_);
    for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
        if (it->key == key) {
            release(std::move(it->queue));
            listeners_.erase(it);
            return;
        }
    }
}

void ClientTables::deliverProperty(std::uint64_t key, AudioObjectID object,
    const std::vector<AudioObjectPropertyAddress>& addresses)
{
    std::lock_guard lock(mutex_);
    for (const auto& l : listeners_) {
        if (l.key != key) continue;
        l.queue->async([block = l.block, addresses] { block(addresses); });
        return;
    }
}

std::uint64_t ClientTables::addObserver(DispatchQueue queue, WorkspaceObserverBlock block)
{
    std::uint64_t key = 0;
    {
        std::lock_guard lock(mutex_);
        key = nextKey_++;
    }
    observers_.add(key, std::move(queue), std::move(block));
    return key;
}

bool ClientTables::removeObserver(std::uint64_t key) { return observers_.remove(key); }

void ClientTables::deliverWorkspace(std::uint64_t key, const WorkspaceEvent& event) { observers_.deliver(key, event); }

void ClientTables::addIOProc(AudioDeviceIOProcID id, AudioObjectID device, DispatchQueue queue, AudioDeviceIOBlock block)
{
    std::lock_guard lock(mutex_);
    ioProcs_[id.value] = {device, queue ? std::move(queue) : desktop::notificationQueue(),
        std::make_shared<const AudioDeviceIOBlock>(std::move(block))};
}

void ClientTables::removeIOProc(AudioDeviceIOProcID id)
{
    std::lock_guard lock(mutex_);
    auto it = ioProcs_.find(id.value);
    if (it == ioProcs_.end()) return;
    release(std::move(it->second.queue));
    ioProcs_.erase(it);
}

void ClientTables::lookUpIOProc(AudioDeviceIOProcID id, DispatchQueue& queue,
                                std::shared_ptr<const AudioDeviceIOBlock>& block)
{
    std::lock_guard lock(mutex_);
    auto it = ioProcs_.find(id.value);
    if (it != ioProcs_.end()) {
        queue = it->second.queue;
        block = it->second.block;
    }
}

void ClientTables::runIOCycle(IOCycle& cycle)
{
    DispatchQueue queue;
    std::shared_ptr<const AudioDeviceIOBlock> block;
    lookUpIOProc(cycle.procID, queue, block);
    if (queue && block && *block) {
        // An in-process world's cycles have no deadline: the thread stays as it is.
        queue->sync([&] { runGuarded(cycle, *block); });
    }
    cycle.complete();
    if (queue) release(std::move(queue));
}

bool ClientTables::runIOCycleHere(IOCycle& cycle)
{
    DispatchQueue queue;
    std::shared_ptr<const AudioDeviceIOBlock> block;
    lookUpIOProc(cycle.procID, queue, block);
    if (!queue || !block || !*block) return true;
    auto runHere = [&] { runGuarded(cycle, *block); };
    return queue->runIfIdle(runHere);
}

void ClientTables::runIOCycleAsync(const std::shared_ptr<IOCycle>& cycle, std::function<void()> done)
{
    DispatchQueue queue;
    std::shared_ptr<const AudioDeviceIOBlock> block;
    lookUpIOProc(cycle->procID, queue, block);
    if (!queue || !block || !*block) {
        done();
        return;
    }
    // Caller is the connection's reader, itself a real-time thread: with
    // the queue idle (as it is between cycles) the block runs right here, as
    // the queue's work, instead of waiting for the queue's thread to wake.
    auto runHere = [&] { runGuarded(*cycle, *block); };
    if (queue->runIfIdle(runHere)) {
        queue.reset();
        done();
        return;
    }
    queue->async([cycle, block, done = std::move(done)] {
        runOnAudioThread(*cycle, *block);
        done();
    });
    // Called from the connection's reader, never from the queue itself, so
    // the last reference may go here; a hand-off to the release queue would
    // wake another thread every cycle.
    queue.reset();
}

} // namespace platform::audio
