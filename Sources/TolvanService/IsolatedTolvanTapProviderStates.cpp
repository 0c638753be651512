// The states the isolated tap provider hands its workers (see the header).

#include "TolvanService/IsolatedTolvanTapProviderStates.hpp"

#include "TolvanService/IsolatedTapHandle.hpp"

#include "TolvanCore/Log.hpp"

#include "Support/BackgroundQueue.hpp"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace tolvan {

// The writer's stall is handled off its own thread: the handling may drop
// the last reference to the handle, whose writer cannot join itself.
void IsolatedTolvanTapProviderStates::startWriter(const std::shared_ptr<IsolatedTapHandle>& handle,
    const TapWorkerState& given)
{
    const std::weak_ptr<IsolatedTapHandle> weakHandle = handle;
    handle->startStateWriter([weakSelf = self_, weakHandle] {
        kelmar::BackgroundQueue::shared().async([weakSelf, weakHandle] {
            const auto self = weakSelf.lock();
            const auto stalled = weakHandle.lock();
            if (self && stalled) self->stalled(stalled);
        });
    }, given);
}

// A worker that has not read its input for the whole write time-out is
// stopped; its end is reported as a failure like any other, so the runtime
// releases its tap and a reconcile makes a new worker, no sooner than the
// start back-off allows for the same outputs.
void IsolatedTolvanTapProviderStates::stalled(const std::shared_ptr<IsolatedTapHandle>& handle)
{
    if (handle->intentionalStop || !handle->process.isRunning()) return;
    Log::info("tolvan: isolated tap helper for " + handle->bundleID
        + " stopped reading its state; stopping it to start a new one");
    port_.endStalled(*handle);
}

void IsolatedTolvanTapProviderStates::resendWhole(IsolatedTapHandle& handle) const
{
    handle.sendWholeState();
    if (auto state = stateFor(handle.bundleID)) handle.postState(std::move(*state));
}

void IsolatedTolvanTapProviderStates::syncAll()
{
    for (const auto& [id, handle] : port_.liveWorkers())
        if (auto state = stateFor(id)) handle->postState(std::move(*state));
}

std::function<bool(double)> IsolatedTolvanTapProviderStates::appliedWait(const std::set<std::string>& bundleIDs) const
{
    std::vector<std::pair<std::shared_ptr<IsolatedTapHandle>, std::int64_t>> posted;
    for (const auto& id : bundleIDs)
        if (auto handle = port_.liveWorker(id)) posted.emplace_back(handle, handle->postedState());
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

void IsolatedTolvanTapProviderStates::sync(const std::string& bundleID)
{
    const auto handle = port_.liveWorker(bundleID);
    if (!handle) return;
    if (auto state = stateFor(bundleID)) handle->postState(std::move(*state));
}

void IsolatedTolvanTapProviderStates::watchMetrics(bool watched)
{
    if (metricsWatched_.exchange(watched) != watched) syncAll();
}

std::optional<TapWorkerState> IsolatedTolvanTapProviderStates::stateFor(const std::string& bundleID) const
{
    auto state = port_.ownerState(bundleID);
    if (state) state->metricsWatched = metricsWatched_.load();
    return state;
}

} // namespace tolvan
