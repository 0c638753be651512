// Reconciliation: which taps are wanted, and making those that are missing,
// as many at once as the provider allows.

#include "TolvanCore/EngagementEngineReconciliation.hpp"

#include "TolvanCore/EngagementEngineDetail.hpp"
#include "TolvanCore/TolvanTapSafety.hpp"

#include "Support/Clock.hpp"

#include <algorithm>
#include <deque>
#include <system_error>
#include <thread>
#include <utility>

namespace tolvan {

namespace {

using engagement::contains;
using engagement::duckedByActiveTrigger;
using engagement::holdsMute;
using engagement::restingState;
using engagement::StreamMove;

} // namespace

// ---- Reconciliation ----------------------------------------------------------

void EngagementEngineReconciliation::reconcile()
{
    const bool suppressed = port_.suppressedByFlags();

    EngagementEngineConfiguration::Inputs inputs;
    std::vector<std::string> held;
    {
        std::lock_guard guard(engineLock_);
        inputs = port_.decisionInputsLocked();
    }
    const auto& [config, ephemeral, forced, eligible, solo, activeTriggers] = inputs;

    // Configured records first (a later duplicate wins), then ephemeral
    // states the configuration does not hold.
    std::map<std::string, AppAudioState> known;
    for (const AppAudioState& app : config->apps) known.insert_or_assign(app.id, app);
    for (const auto& [id, state] : *ephemeral) known.try_emplace(id, state);

    {
        std::lock_guard guard(engineLock_);
        held = port_.heldLocked();
    }
    // Taps whose application left both the configuration and the ephemeral
    // states: known for this pass only so that they are released.
    BundleIDs orphans;
    for (const std::string& id : held) {
        if (known.contains(id)) continue;
        orphans.insert(id);
        known.emplace(id, restingState(id, id));
    }

    const double now = kelmar::Clock::secondsSince1970();
    std::vector<std::string> creations;
    for (const auto& [id, state] : known) {
        const bool soloSuppressed = solo && !solo->contains(id);
        const bool desired = !suppressed && TolvanTapSafety::mayCapture(id) && !contains(config->hiddenAppIDs, id)
            && !orphans.contains(id) && (!eligible || eligible->contains(id))
            && (holdsMute(state, now) || soloSuppressed
                || (!state.directLocked
                    && (state.isEngaged() || forced.contains(id)
                        || duckedByActiveTrigger(*config, activeTriggers, id))));

        bool holds = false;
        {
            std::lock_guard guard(engineLock_);
            holds = port_.holdsLocked(id);
        }
        if (!desired && !holds) continue;

        if (!desired) {
            std::vector<TapHandle> released;
            {
                std::lock_guard guard(engineLock_);
                if (!port_.wantsTapLocked(id)) released.push_back(port_.detachLocked(id, false));
            }
            if (!released.empty() && released.front()) {
                const StreamMove move(port_.streamMoves(), id);
                destroy(released);
            }
            std::lock_guard guard(engineLock_);
            port_.forgetFailureLocked(id);
            continue;
        }

        // A tap already held stays as it is: what the application's worker
        // renders reaches it as its state.
        if (!holds) creations.push_back(id);
    }
    createAll(creations, known);

    // Taps stored by another operation during this pass for applications
    // this pass did not know.
    std::vector<TapHandle> swept;
    {
        std::lock_guard guard(engineLock_);
        std::vector<std::string> strays;
        for (const std::string& id : port_.heldLocked()) {
            if (!known.contains(id)) strays.push_back(id);
        }
        for (const std::string& id : strays) swept.push_back(port_.detachLocked(id, false));
    }
    destroy(swept);
}

void EngagementEngineReconciliation::destroy(const std::vector<TapHandle>& handles)
{
    for (const TapHandle& handle : handles) {
        if (handle) port_.taps().destroyTap(handle);
    }
}

void EngagementEngineReconciliation::takeUpNewlyWanted()
{
    {
        std::lock_guard guard(creationLock_);
        ++takeUpRequests_;
    }
    creationWake_.notify_all();
}

std::vector<std::pair<std::string, AppAudioState>> EngagementEngineReconciliation::wantedWithoutTap(const BundleIDs& skipped) const
{
    std::vector<std::pair<std::string, AppAudioState>> wanted;
    std::lock_guard guard(engineLock_);
    const auto consider = [&](const std::string& id) {
        if (skipped.contains(id) || port_.holdsLocked(id) || creating_.contains(id) || !port_.wantsTapLocked(id)) return;
        if (std::any_of(wanted.begin(), wanted.end(), [&](const auto& entry) { return entry.first == id; })) return;
        wanted.emplace_back(id, *port_.appLocked(id));
    };
    for (const std::string& id : port_.managedLocked()) consider(id);
    return wanted;
}

void EngagementEngineReconciliation::createAll(const std::vector<std::string>& bundleIDs, std::map<std::string, AppAudioState>& known)
{
    // Starting a tap may take a while (a worker process starts and answers):
    // one after the other, hundreds of applications would take minutes. So
    // as many start at once as the provider allows, each on a thread of its
    // own, and a start that ends makes room for the next at once; taps
    // wanted after the pass began join it (see takeUpNewlyWanted) instead of
    // waiting for its slowest start.
    const std::size_t fanOut = std::max<std::size_t>(1, port_.taps().concurrentCreations());
    std::deque<std::string> waiting(bundleIDs.begin(), bundleIDs.end());
    BundleIDs started(bundleIDs.begin(), bundleIDs.end());
    std::size_t running = 0;
    std::vector<std::thread> threads;
    const auto create = [this, &running](const std::string& bundleID) {
        createAndCommit(bundleID);
        {
            std::lock_guard ended(creationLock_);
            --running;
        }
        creationWake_.notify_all();
    };
    std::unique_lock guard(creationLock_);
    std::uint64_t takenUp = takeUpRequests_;
    for (;;) {
        if (takeUpRequests_ != takenUp) {
            takenUp = takeUpRequests_;
            guard.unlock();
            auto more = wantedWithoutTap(started);
            guard.lock();
            for (auto& [id, state] : more) {
                started.insert(id);
                known.try_emplace(id, std::move(state));
                waiting.push_back(id);
            }
        }
        while (!waiting.empty() && running < fanOut) {
            std::string id = std::move(waiting.front());
            waiting.pop_front();
            ++running;
            try {
                threads.emplace_back(create, id);
            } catch (const std::system_error&) {
                // No thread for it: made here, while the others run on.
                guard.unlock();
                create(id);
                guard.lock();
            }
        }
        if (waiting.empty() && running == 0) break;
        creationWake_.wait(guard);
    }
    guard.unlock();
    for (std::thread& thread : threads) thread.join();
}

EngagementEngineReconciliation::TapCall::TapCall(EngagementEngineReconciliation& reconciliation)
    : reconciliation_(reconciliation)
{
    std::lock_guard guard(reconciliation_.creationLock_);
    begun_ = !reconciliation_.port_.releasedForShutdown() && !reconciliation_.stopping_.get();
    if (begun_) ++reconciliation_.tapCalls_;
}

EngagementEngineReconciliation::TapCall::~TapCall()
{
    if (!begun_) return;
    {
        std::lock_guard guard(reconciliation_.creationLock_);
        --reconciliation_.tapCalls_;
    }
    reconciliation_.tapCallsEnded_.notify_all();
}

void EngagementEngineReconciliation::stopCalls()
{
    std::lock_guard guard(creationLock_);
    stopping_.set(true);
}

void EngagementEngineReconciliation::awaitCalls()
{
    std::unique_lock guard(creationLock_);
    tapCallsEnded_.wait(guard, [&] { return tapCalls_ == 0; });
}

void EngagementEngineReconciliation::createAndCommit(const std::string& bundleID)
{
    const TapCall call(*this);
    if (!call) return;
    // Counted as being made until it is stored or has failed, so that no
    // pass that takes up newly wanted taps starts it a second time.
    {
        std::lock_guard guard(engineLock_);
        ++creating_[bundleID];
    }
    const auto madeLocked = [&] {
        if (--creating_[bundleID] == 0) creating_.erase(bundleID);
    };
    const StreamMove move(port_.streamMoves(), bundleID);
    TapHandle handle = port_.taps().createTap(bundleID);
    if (!handle) {
        bool firstFailure = false;
        {
            std::lock_guard guard(engineLock_);
            madeLocked();
            firstFailure = port_.failedLocked(bundleID);
        }
        // Ended by a shutdown, it failed nothing.
        if (firstFailure && !port_.releasedForShutdown())
            port_.log("tap-failure", "could not create tap for " + bundleID + "; staying direct");
        return;
    }

    bool committed = false;
    bool recovered = false;
    {
        std::lock_guard guard(engineLock_);
        madeLocked();
        if (port_.wantsTapLocked(bundleID) && !port_.holdsLocked(bundleID)) {
            recovered = port_.storeLocked(bundleID, handle);
            committed = true;
        }
    }
    if (!committed) {
        port_.taps().destroyTap(handle);
        return;
    }
    if (recovered) port_.log("tap-recovered", bundleID + " is now controlled");
}

} // namespace tolvan

