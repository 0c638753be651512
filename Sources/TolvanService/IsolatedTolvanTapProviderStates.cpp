// The states the isolated tap provider hands its workers: each worker's
// own writer, a writer that stalls, and the waits for states applied.

#include "TolvanService/IsolatedTolvanTapProvider.hpp"

#include "TolvanService/IsolatedTapHandle.hpp"

#include "TolvanCore/Log.hpp"

#include "Support/BackgroundQueue.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace tolvan {

// The writer's stall is handled off its own thread: the handling may drop
// the last reference to the handle, whose writer cannot join itself.
void IsolatedTolvanTapProvider::startStateWriter(const std::shared_ptr<IsolatedTapHandle>& handle,
    const TapWorkerState& given)
{
    const std::weak_ptr<IsolatedTolvanTapProvider> weakProvider = weak_from_this();
    const std::weak_ptr<IsolatedTapHandle> weakHandle = handle;
    handle->startStateWriter([weakProvider, weakHandle] {
        kelmar::BackgroundQueue::shared().async([weakProvider, weakHandle] {
            const auto self = weakProvider.lock();
            const auto stalled = weakHandle.lock();
            if (self && stalled) self->stopStalledWorker(stalled);
        });
    }, given);
}

// A worker that has not read its input for the whole write time-out is
// stopped; its end is reported as a failure like any other, so the runtime
// releases its tap and a reconcile makes a new worker, no sooner than the
// start back-off allows for the same outputs.
void IsolatedTolvanTapProvider::stopStalledWorker(const std::shared_ptr<IsolatedTapHandle>& handle)
{
    if (handle->intentionalStop || !handle->process.isRunning()) return;
    Log::info("tolvan: isolated tap helper for " + handle->bundleID
        + " stopped reading its state; stopping it to start a new one");
    {
        std::lock_guard guard(stateLock_);
        (void)creationBackoff_.permit(handle->bundleID, handle->creationIssue, uptime());
    }
    forceStop(*handle);
}

void IsolatedTolvanTapProvider::syncStates()
{
    std::map<std::string, std::shared_ptr<IsolatedTapHandle>> handles;
    {
        std::lock_guard guard(stateLock_);
        handles = liveHandles_;
    }
    for (const auto& [id, handle] : handles) {
        if (!workerStateFor) return;
        if (auto state = stateFor(id)) handle->postState(std::move(*state));
    }
}

std::function<bool(double)> IsolatedTolvanTapProvider::appliedStatesWait(const std::set<std::string>& bundleIDs)
{
    std::vector<std::pair<std::shared_ptr<IsolatedTapHandle>, std::int64_t>> posted;
    {
        std::lock_guard guard(stateLock_);
        for (const auto& id : bundleIDs)
            if (auto handle = live(id)) posted.emplace_back(handle, handle->postedState());
    }
    return [posted = std::move(posted)](double seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        bool applied = true;
        for (const auto& [handle, sequence] : posted) {
            const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
            applied = handle->waitForAppliedState(sequence, std::max(left, 0.0)) && applied;
        }
        return applied;
    };
}

void IsolatedTolvanTapProvider::syncState(const std::string& bundleID)
{
    std::shared_ptr<IsolatedTapHandle> handle;
    {
        std::lock_guard guard(stateLock_);
        handle = live(bundleID);
    }
    if (!handle || !workerStateFor) return;
    if (auto state = stateFor(bundleID)) handle->postState(std::move(*state));
}

void IsolatedTolvanTapProvider::watchMetrics(bool watched)
{
    if (metricsWatched_.exchange(watched) != watched) syncStates();
}

std::optional<TapWorkerState> IsolatedTolvanTapProvider::stateFor(const std::string& bundleID) const
{
    auto state = workerStateFor ? workerStateFor(bundleID) : std::nullopt;
    if (state) state->metricsWatched = metricsWatched_.load();
    return state;
}

} // namespace tolvan
