#pragma once

// The states the isolated tap provider hands its workers: each live
// worker's own writer (a worker that stops reading its input is stopped),
// the application's state as the owner has it, with whether a client
// watches the workers' figures, and the waits for states applied. Held by
// the provider, which it asks only what its port says.

#include "TolvanCore/TapWorkerState.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace tolvan {

class IsolatedTapHandle;

// What the states ask of the provider that holds them.
class IsolatedTolvanTapProviderStatesPort {
public:
    // The live workers, each application's, read under the provider's lock.
    virtual std::map<std::string, std::shared_ptr<IsolatedTapHandle>> liveWorkers() const = 0;
    // The application's live worker; none without one.
    virtual std::shared_ptr<IsolatedTapHandle> liveWorker(const std::string& bundleID) const = 0;
    // The application's current worker state as the owner has it; none when
    // it is not managed, or when no owner was set to say.
    virtual std::optional<TapWorkerState> ownerState(const std::string& bundleID) const = 0;
    // A worker that stopped reading its state: no new one for the same
    // outputs before the start back-off allows, and this one ended outright.
    virtual void endStalled(IsolatedTapHandle& handle) = 0;

protected:
    ~IsolatedTolvanTapProviderStatesPort() = default;
};

class IsolatedTolvanTapProviderStates final {
public:
    explicit IsolatedTolvanTapProviderStates(IsolatedTolvanTapProviderStatesPort& port) : port_(port) {}
    IsolatedTolvanTapProviderStates(const IsolatedTolvanTapProviderStates&) = delete;
    IsolatedTolvanTapProviderStates& operator=(const IsolatedTolvanTapProviderStates&) = delete;

    // A pointer to this one that keeps its holder alive while locked: a
    // writer's stall reaches the states through it, and does nothing once
    // the holder has gone. Given once, before the first writer starts.
    void attach(std::weak_ptr<IsolatedTolvanTapProviderStates> self) { self_ = std::move(self); }

    // The application's worker state as the owner has it, saying whether a
    // client watches the figures.
    std::optional<TapWorkerState> stateFor(const std::string& bundleID) const;
    // Starts the worker's own writer once it is ready; `given` is the state
    // it was sent whole at its start.
    void startWriter(const std::shared_ptr<IsolatedTapHandle>& handle, const TapWorkerState& given);
    // The worker lost track of its state: it gets the current one whole.
    void resendWhole(IsolatedTapHandle& handle) const;
    // Hands every live worker its application's current state; returns at
    // once (each worker has a writer of its own holding the newest line).
    void syncAll();
    // The application's worker only, if it has one.
    void sync(const std::string& bundleID);
    // Whether a client watches the workers' figures; each live worker is
    // told with its state when that changes.
    void watchMetrics(bool watched);
    // What waits (at most `seconds` in all) until the live workers of these
    // applications have applied every state sent to them so far; whether
    // they have. Taken at once, called on any thread.
    std::function<bool(double seconds)> appliedWait(const std::set<std::string>& bundleIDs) const;

private:
    // A worker that has not read its input for the whole write time-out.
    void stalled(const std::shared_ptr<IsolatedTapHandle>& handle);

    IsolatedTolvanTapProviderStatesPort& port_;
    std::weak_ptr<IsolatedTolvanTapProviderStates> self_;
    std::atomic<bool> metricsWatched_{false};
};

} // namespace tolvan
