#pragma once

// The runtime's tap work: every reconciliation and tap refresh, coalesced
// per key on the tap-lifecycle queue (its own, so that a slow worker start
// never blocks the state queue), the hand-over of the streams the audio
// system holds for taps after each reconciliation, the quiet at their
// source of muted applications whose taps are still to come (on a queue of
// its own, so that no worker start holds it up), and what a failing worker
// or plug-in slot leads to.
//
// Any thread, unless stated.

#include "TolvanService/RuntimeEnvironment.hpp"
#include "TolvanService/RuntimeSnapshots.hpp"
#include "TolvanService/RuntimeTapHost.hpp"

#include "TolvanCore/CoalescedRefreshState.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace platform::dispatch {
class SerialQueue;
} // namespace platform::dispatch

namespace tolvan {

class EngagementEngine;

class RuntimeTapWork {
public:
    using Work = std::function<void()>;

    static constexpr const char* reconcileKey = "@reconcile";

    // What the tap work reads and steps of the runtime.
    class Host : public RuntimeAccess {
    public:
        // The tap workers: where each plays, whether one is to start again.
        virtual RuntimeTapHost& taps() const = 0;
        // The application's processes as the latest read found them.
        virtual std::optional<TapProcessIdentity> processGroupOf(const std::string& bundleID) const = 0;
        virtual bool audioSystemReady() const = 0;
        // The devices' names, for the health log.
        virtual const HardwareSnapshot& hardwareSnapshot() const = 0;
        // The runtime moves the application's streams itself (see
        // SoundOnsets::noteOwnRelink): `begun`, then done. State queue.
        virtual void noteOwnRelink(const std::string& bundleID, bool begun) = 0;
        // Judges the moves the health pass kept until the taps ran (TapHealer).
        virtual void followKeptMoves() = 0;
        // Saves and, for a plug-in slot, re-syncs the slots (state queue).
        virtual std::optional<std::string> persist() = 0;
        virtual void syncAUSlots() = 0;
    };

    RuntimeTapWork(Host& host, EngagementEngine& engine);
    ~RuntimeTapWork();
    RuntimeTapWork(const RuntimeTapWork&) = delete;
    RuntimeTapWork& operator=(const RuntimeTapWork&) = delete;

    // The tap-lifecycle queue, which runs every pass.
    platform::dispatch::SerialQueue& queue() const { return *queue_; }
    // Runs the passes already asked for and ends the queue; must not run on
    // it. Nothing is scheduled after.
    void stopQueue();

    // One pass of `work` under `key`; requests made while a pass for the key
    // is queued or running cause exactly one more pass after it.
    void scheduleTapWork(const std::string& key, Work work);
    // The engine's reconcile, with the hand-over of held streams, under the
    // reconcile's key (the engine's reconciliation scheduler).
    void scheduleReconcile();
    // A reconcile, coalesced with any already asked for.
    void requestReconcile();
    // A reconcile (with the hand-over of held streams) on the tap-lifecycle
    // queue, then `then` there, once the taps it makes are running.
    void reconcileThen(Work then);
    // A refresh of the application's tap; `force` rebuilds without checks.
    void scheduleTapRefresh(const std::string& bundleID, bool force);
    // Whether a pass of tap work under `key` (an application's refresh) is
    // queued or running.
    bool tapWorkPending(const std::string& key) const;
    // Whether any pass of tap work is queued or running.
    bool tapWorkUnderWay() const;
    // Whether the application's worker must be rebuilt (tap-lifecycle queue).
    bool routeNeedsRefresh(const std::string& bundleID, bool forced) const;

    // The runtime moves the application's streams itself: `begun`, then done.
    void noteOwnStreamMove(const std::string& bundleID, bool begun);

    // A worker failed: its tap is released, a replacement asked for (state queue).
    void handleTapFailure(const std::string& bundleID, const std::string& message, const TapHandle& handle);
    // A plug-in slot failed: it is reverted (state queue).
    void handleAUSlotFailure(const std::string& slotID, const std::string& message, bool logIt);

private:
    void performScheduledTapWork(const std::string& key, Work work);
    // Which streams the audio system holds for taps stay held (see HeldStreams).
    void handOverHeldStreams();
    // Quiets each muted application that has no tap yet at its source, at
    // once: its tap may take a second or more to start, and a mute is heard
    // when it is asked for.
    void quietMutedAheadOfTheirTaps();
    // The same on a queue of its own, which no worker start holds up:
    // asked for with each reconciliation, coalesced.
    void quietMutedAtOnce();
    // What becomes of the application's sound once its worker has gone (it
    // played on the device `playedOn`), as the health log says it.
    std::string soundWithoutWorker(const std::string& bundleID, const std::string& playedOn) const;

    Host& host_;
    // What it reconciles, refreshes and releases.
    EngagementEngine& engine_;
    std::unique_ptr<platform::dispatch::SerialQueue> queue_;
    // Where quietMutedAtOnce runs, and whether a run of it is queued.
    std::unique_ptr<platform::dispatch::SerialQueue> quietQueue_;
    std::atomic<bool> quietAsked_{false};
    // Numbers each reconcileThen's key.
    std::atomic<std::uint64_t> reconcileThens_{0};
    // Guards the two fields below only.
    mutable std::mutex tapRefreshStateLock_;
    CoalescedRefreshState tapRefreshState_;
    std::set<std::string> forcedTapRefreshes_;
};

} // namespace tolvan
