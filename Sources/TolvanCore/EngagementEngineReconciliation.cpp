// Reconciliation: which taps are wanted, and making those that are missing,
// as many at once as the provider allows.

#include "TolvanCore/EngagementEngine.hpp"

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
using engagement::holdsMute;
using engagement::restingState;
using engagement::StreamMove;

} // namespace

// ---- Reconciliation ----------------------------------------------------------

void EngagementEngine::requestReconcile()
{
    if (reconciliationScheduler) {
        reconciliationScheduler();
        return;
    }
    reconcile();
}

void EngagementEngine::reconcile()
{
    const bool suppressed = suppressedByFlags();

    ConfigPtr config;
    EphemeralPtr ephemeral;
    BundleIDs forced;
    std::optional<BundleIDs> eligible;
    std::optional<BundleIDs> solo;
    BundleIDs activeTriggers;
    std::vector<std::string> held;
    {
        std::lock_guard guard(lock_);
        config = config_;
        ephemeral = ephemeralApps_;
        forced = forceEngaged_;
        eligible = creationEligibility_;
        solo = soloAppIDs_;
        activeTriggers = activeTriggers_;
    }

    // Configured records first (a later duplicate wins), then ephemeral
    // states the configuration does not hold.
    std::map<std::string, AppAudioState> known;
    for (const AppAudioState& app : config->apps) known.insert_or_assign(app.id, app);
    for (const auto& [id, state] : *ephemeral) known.try_emplace(id, state);

    {
        std::lock_guard guard(lock_);
        for (const auto& entry : tapHandles_) held.push_back(entry.first);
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
            std::lock_guard guard(lock_);
            holds = tapHandles_.contains(id);
        }
        if (!desired && !holds) continue;

        if (!desired) {
            std::vector<TapHandle> released;
            {
                std::lock_guard guard(lock_);
                if (!wantsTapLocked(id)) released.push_back(detachLocked(id));
            }
            if (!released.empty() && released.front()) {
                const StreamMove move(movingStreams, id);
                destroyDetached(released);
            }
            std::lock_guard guard(lock_);
            failingTaps_.erase(id);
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
        std::lock_guard guard(lock_);
        std::vector<std::string> strays;
        for (const auto& entry : tapHandles_) {
            if (!known.contains(entry.first)) strays.push_back(entry.first);
        }
        for (const std::string& id : strays) swept.push_back(detachLocked(id));
    }
    destroyDetached(swept);
}

void EngagementEngine::takeUpNewlyWanted()
{
    {
        std::lock_guard guard(creationLock_);
        ++takeUpRequests_;
    }
    creationWake_.notify_all();
}

std::vector<std::pair<std::string, AppAudioState>> EngagementEngine::wantedWithoutTap(const BundleIDs& skipped) const
{
    std::vector<std::pair<std::string, AppAudioState>> wanted;
    std::lock_guard guard(lock_);
    const auto consider = [&](const std::string& id) {
        if (skipped.contains(id) || tapHandles_.contains(id) || creating_.contains(id) || !wantsTapLocked(id)) return;
        if (std::any_of(wanted.begin(), wanted.end(), [&](const auto& entry) { return entry.first == id; })) return;
        wanted.emplace_back(id, *managedAppLocked(id));
    };
    for (const AppAudioState& app : config_->apps) consider(app.id);
    for (const auto& entry : *ephemeralApps_) consider(entry.first);
    return wanted;
}

void EngagementEngine::createAll(const std::vector<std::string>& bundleIDs, std::map<std::string, AppAudioState>& known)
{
    // Starting a tap may take a while (a worker process starts and answers):
    // one after the other, hundreds of applications would take minutes. So
    // as many start at once as the provider allows, each on a thread of its
    // own, and a start that ends makes room for the next at once; taps
    // wanted after the pass began join it (see takeUpNewlyWanted) instead of
    // waiting for its slowest start.
    const std::size_t fanOut = std::max<std::size_t>(1, taps_->concurrentCreations());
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

EngagementEngine::TapCall::TapCall(EngagementEngine& engine) : engine_(engine)
{
    std::lock_guard guard(engine_.creationLock_);
    begun_ = !engine_.shutdownFlag_.get() && !engine_.stoppingFlag_.get();
    if (begun_) ++engine_.tapCalls_;
}

EngagementEngine::TapCall::~TapCall()
{
    if (!begun_) return;
    {
        std::lock_guard guard(engine_.creationLock_);
        --engine_.tapCalls_;
    }
    engine_.tapCallsEnded_.notify_all();
}

void EngagementEngine::createAndCommit(const std::string& bundleID)
{
    const TapCall call(*this);
    if (!call) return;
    // Counted as being made until it is stored or has failed, so that no
    // pass that takes up newly wanted taps starts it a second time.
    {
        std::lock_guard guard(lock_);
        ++creating_[bundleID];
    }
    const auto madeLocked = [&] {
        if (--creating_[bundleID] == 0) creating_.erase(bundleID);
    };
    const StreamMove move(movingStreams, bundleID);
    TapHandle handle = taps_->createTap(bundleID);
    if (!handle) {
        bool firstFailure = false;
        {
            std::lock_guard guard(lock_);
            madeLocked();
            firstFailure = failingTaps_.insert(bundleID).second;
        }
        // Ended by a shutdown, it failed nothing.
        if (firstFailure && !shutdownFlag_.get())
            log("tap-failure", "could not create tap for " + bundleID + "; staying direct");
        return;
    }

    bool committed = false;
    bool recovered = false;
    {
        std::lock_guard guard(lock_);
        madeLocked();
        if (wantsTapLocked(bundleID) && !tapHandles_.contains(bundleID)) {
            tapHandles_.emplace(bundleID, handle);
            committed = true;
            recovered = failingTaps_.erase(bundleID) > 0;
        }
    }
    if (!committed) {
        taps_->destroyTap(handle);
        return;
    }
    if (recovered) log("tap-recovered", bundleID + " is now controlled");
}

} // namespace tolvan

