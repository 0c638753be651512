// A tap refreshed, released or let go for good, and an application or a
// plug-in slot reverted to direct.

#include "TolvanCore/EngagementEngine.hpp"

#include "TolvanCore/EngagementEngineDetail.hpp"

#include <algorithm>
#include <utility>

namespace tolvan {

namespace {

using engagement::StreamMove;

TapHandle handleOf(const std::unordered_map<std::string, TapHandle>& handles, const std::string& bundleID)
{
    const auto it = handles.find(bundleID);
    return it == handles.end() ? nullptr : it->second;
}

void bypassSlot(std::vector<kelmar::EffectSlot>& slots, const std::string& slotID)
{
    for (kelmar::EffectSlot& slot : slots) {
        if (slot.id != slotID) continue;
        slot.bypassed = true;
        return;
    }
}

bool hasSlot(const std::vector<kelmar::EffectSlot>& slots, const std::string& slotID)
{
    return std::any_of(slots.begin(), slots.end(), [&](const kelmar::EffectSlot& s) { return s.id == slotID; });
}

} // namespace

// ---- Refresh, release and revert ---------------------------------------------

void EngagementEngine::refreshTap(const std::string& bundleID)
{
    if (refreshScheduler) {
        refreshScheduler(bundleID);
        return;
    }
    performTapRefresh(bundleID);
}

void EngagementEngine::refreshTaps(const std::vector<std::string>& bundleIDs)
{
    const BundleIDs ordered(bundleIDs.begin(), bundleIDs.end());
    for (const std::string& id : ordered) refreshTap(id);
}

void EngagementEngine::performTapRefresh(const std::string& bundleID)
{
    TapHandle old;
    {
        std::lock_guard guard(lock_);
        if (wantsTapLocked(bundleID)) old = handleOf(tapHandles_, bundleID);
    }
    if (!old) {
        requestReconcile();
        return;
    }

    const TapCall call(*this);
    if (!call) return;
    const StreamMove move(movingStreams, bundleID);
    TapHandle fresh = taps_->createTap(bundleID);
    if (!fresh) {
        // The old tap goes too: the application is direct until the
        // reconcile asked for below makes a tap again.
        std::vector<TapHandle> removed;
        {
            std::lock_guard guard(lock_);
            if (handleOf(tapHandles_, bundleID) == old) removed.push_back(detachLocked(bundleID));
        }
        destroyDetached(removed);
        requestReconcile();
        return;
    }

    bool swapped = false;
    {
        std::lock_guard guard(lock_);
        auto it = tapHandles_.find(bundleID);
        if (it != tapHandles_.end() && it->second == old && wantsTapLocked(bundleID)) {
            it->second = fresh;
            swapped = true;
        }
    }
    if (swapped) {
        taps_->retireReplacedTap(old);
    } else {
        taps_->destroyTap(fresh);
    }
    requestReconcile();
}

void EngagementEngine::releaseTap(const std::string& bundleID, const std::string& reason,
                                  const TapHandle& expectedHandle)
{
    TapHandle removed;
    {
        std::lock_guard guard(lock_);
        const TapHandle stored = handleOf(tapHandles_, bundleID);
        if (expectedHandle && stored != expectedHandle) return;
        removed = detachLocked(bundleID);
    }
    if (!removed) return;
    {
        const StreamMove move(movingStreams, bundleID);
        taps_->destroyTap(removed);
    }
    log("tap-released", bundleID + " released: " + reason);
}

void EngagementEngine::autoRevert(const std::string& bundleID, const std::string& reason)
{
    TapHandle removed;
    ConfigPtr previous;
    {
        std::lock_guard writer(writeLock_);
        // Built from the configuration in force, which no one else replaces
        // while the writer lock is held.
        std::shared_ptr<TolvanConfig> next;
        if (auto record = config_->app(bundleID)) {
            record->volume = 1.0;
            record->muted = false;
            record->chain = kelmar::ChainSettings::empty();
            record->redirectUID.clear();
            record->timedMuteUntil.reset();
            record->volumePerDevice.clear();
            next = std::make_shared<TolvanConfig>(*config_);
            next->upsertApp(*record);
        }
        std::lock_guard guard(lock_);
        removed = detachLocked(bundleID);
        if (next) previous = std::exchange(config_, std::move(next));
    }
    if (removed) {
        const StreamMove move(movingStreams, bundleID);
        taps_->destroyTap(removed);
    }
    log("auto-revert", bundleID + " reverted to direct: " + reason);
}

void EngagementEngine::autoRevertAUSlot(const std::string& slotID, const std::string& reason)
{
    // Where the slot is used first: an application's chain (records and
    // slots in order), then the system output, then global listening.
    enum class Owner { none, app, systemOutput, globalListening };
    Owner owner = Owner::none;
    std::string ownerName;
    ConfigPtr previous;
    {
        // The search and the new configuration are made under the writer
        // lock alone; the engine lock only publishes the result.
        std::lock_guard writer(writeLock_);
        std::size_t appIndex = 0;
        for (; appIndex < config_->apps.size(); ++appIndex) {
            if (hasSlot(config_->apps[appIndex].chain.slots, slotID)) break;
        }
        if (appIndex < config_->apps.size()) {
            owner = Owner::app;
            ownerName = config_->apps[appIndex].displayName;
        } else if (hasSlot(config_->systemRows.systemChain.slots, slotID)) {
            owner = Owner::systemOutput;
            ownerName = "system output";
        } else if (hasSlot(config_->globalListening.audioUnitSlots, slotID)) {
            owner = Owner::globalListening;
            ownerName = "global listening";
        }
        if (owner != Owner::none) {
            auto next = std::make_shared<TolvanConfig>(*config_);
            switch (owner) {
            case Owner::app:
                bypassSlot(next->apps[appIndex].chain.slots, slotID);
                break;
            case Owner::systemOutput:
                bypassSlot(next->systemRows.systemChain.slots, slotID);
                break;
            case Owner::globalListening:
                bypassSlot(next->globalListening.audioUnitSlots, slotID);
                break;
            case Owner::none:
                break;
            }
            std::lock_guard guard(lock_);
            previous = std::exchange(config_, std::move(next));
        }
    }
    if (owner == Owner::none) return;
    log("au-crash", ownerName + ": " + reason);
    // The system output's chain is not the engine's to rebuild.
    if (owner != Owner::systemOutput) requestReconcile();
}

void EngagementEngine::releaseAllTapsForShutdown()
{
    shutdownFlag_.set(true);
    // The taps being made end too, before this returns (a quit is answered
    // after it, and the service may stop right after that): one made after
    // it would play its application beside the application itself, which
    // every other tap's end has let go.
    taps_->endCreations();
    std::vector<TapHandle> handles;
    {
        std::lock_guard guard(lock_);
        std::vector<std::string> ids;
        for (const auto& entry : tapHandles_) ids.push_back(entry.first);
        for (const std::string& id : ids) handles.push_back(detachLocked(id, true));
    }
    taps_->destroyTaps(handles);
    // And what a creation under way made before the provider ended its
    // creations: not wanted now, it is destroyed where it was made.
    {
        std::unique_lock guard(creationLock_);
        tapCallsEnded_.wait(guard, [&] { return tapCalls_ == 0; });
    }
    if (handles.empty()) {
        log("shutdown", "no taps to release");
    } else {
        log("shutdown", "released " + std::to_string(handles.size()) + " tap(s); audio returns to the OS");
    }
}

void EngagementEngine::stopMakingTaps()
{
    {
        std::lock_guard guard(creationLock_);
        stoppingFlag_.set(true);
    }
    taps_->stopStarting();
}

void EngagementEngine::setHardwareSuspended(bool suspended)
{
    hardwareSuspended_.set(suspended);
    requestReconcile();
}

} // namespace tolvan

