// A tap refreshed, released or let go for good, and an application or a
// plug-in slot reverted to direct.

#include "TolvanCore/EngagementEngineRelease.hpp"

#include "TolvanCore/EngagementEngineDetail.hpp"

#include <set>
#include <utility>

namespace tolvan {

namespace {

using engagement::StreamMove;

} // namespace

// ---- Refresh, release and revert ---------------------------------------------

void EngagementEngineRelease::refreshTap(const std::string& bundleID)
{
    if (const auto& scheduler = port_.refreshes()) {
        scheduler(bundleID);
        return;
    }
    performTapRefresh(bundleID);
}

void EngagementEngineRelease::refreshTaps(const std::vector<std::string>& bundleIDs)
{
    const std::set<std::string> ordered(bundleIDs.begin(), bundleIDs.end());
    for (const std::string& id : ordered) refreshTap(id);
}

void EngagementEngineRelease::performTapRefresh(const std::string& bundleID)
{
    TapHandle old;
    {
        std::lock_guard guard(engineLock_);
        if (port_.wantsTapLocked(bundleID)) old = port_.tapLocked(bundleID);
    }
    if (!old) {
        port_.requestReconcile();
        return;
    }

    const auto call = port_.tapCall();
    if (!call) return;
    const StreamMove move(port_.streamMoves(), bundleID);
    TapHandle fresh = port_.taps().createTap(bundleID);
    if (!fresh) {
        // The old tap goes too: the application is direct until the
        // reconcile asked for below makes a tap again.
        TapHandle removed;
        {
            std::lock_guard guard(engineLock_);
            if (port_.tapLocked(bundleID) == old) removed = port_.detachLocked(bundleID, false);
        }
        if (removed) port_.taps().destroyTap(removed);
        port_.requestReconcile();
        return;
    }

    bool swapped = false;
    {
        std::lock_guard guard(engineLock_);
        swapped = port_.replaceLocked(bundleID, old, fresh);
    }
    if (swapped) {
        port_.taps().retireReplacedTap(old);
    } else {
        port_.taps().destroyTap(fresh);
    }
    port_.requestReconcile();
}

void EngagementEngineRelease::releaseTap(const std::string& bundleID, const std::string& reason,
                                  const TapHandle& expectedHandle)
{
    TapHandle removed;
    {
        std::lock_guard guard(engineLock_);
        const TapHandle stored = port_.tapLocked(bundleID);
        if (expectedHandle && stored != expectedHandle) return;
        removed = port_.detachLocked(bundleID, false);
    }
    if (!removed) return;
    {
        const StreamMove move(port_.streamMoves(), bundleID);
        port_.taps().destroyTap(removed);
    }
    port_.log("tap-released", bundleID + " released: " + reason);
}

void EngagementEngineRelease::autoRevert(const std::string& bundleID, const std::string& reason)
{
    const TapHandle removed = port_.revertToDirect(bundleID);
    if (removed) {
        const StreamMove move(port_.streamMoves(), bundleID);
        port_.taps().destroyTap(removed);
    }
    port_.log("auto-revert", bundleID + " reverted to direct: " + reason);
}

void EngagementEngineRelease::autoRevertAUSlot(const std::string& slotID, const std::string& reason)
{
    // Where the slot is used first: an application's chain (records and
    // slots in order), then the system output, then global listening.
    using Kind = EngagementEngineConfiguration::SlotOwner::Kind;
    const auto owner = port_.bypassSlot(slotID);
    if (owner.kind == Kind::none) return;
    port_.log("au-crash", owner.name + ": " + reason);
    // The system output's chain is not the engine's to rebuild.
    if (owner.kind != Kind::systemOutput) port_.requestReconcile();
}

void EngagementEngineRelease::releaseAllTapsForShutdown()
{
    shutdown_.set(true);
    // The taps being made end too, before this returns (a quit is answered
    // after it, and the service may stop right after that): one made after
    // it would play its application beside the application itself, which
    // every other tap's end has let go.
    port_.taps().endCreations();
    std::vector<TapHandle> handles;
    {
        std::lock_guard guard(engineLock_);
        std::size_t muted = 0; // a mute counts for nothing here
        handles = port_.detachAllLocked(muted);
    }
    port_.taps().destroyTaps(handles);
    // And what a creation under way made before the provider ended its
    // creations: not wanted now, it is destroyed where it was made.
    port_.awaitTapCalls();
    if (handles.empty()) {
        port_.log("shutdown", "no taps to release");
    } else {
        port_.log("shutdown", "released " + std::to_string(handles.size()) + " tap(s); audio returns to the OS");
    }
}

void EngagementEngineRelease::stopMakingTaps()
{
    port_.stopTapCalls();
    port_.taps().stopStarting();
}

void EngagementEngineRelease::setHardwareSuspended(bool suspended)
{
    hardwareSuspended_.set(suspended);
    port_.requestReconcile();
}

} // namespace tolvan

