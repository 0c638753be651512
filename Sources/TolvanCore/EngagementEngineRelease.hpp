#pragma once

// A tap refreshed, released or let go for good, an application or a
// plug-in slot reverted to direct, and the states that want no tap made: a
// shutdown, a program stopping, an audio system suspended (whose flags this
// keeps). The taps themselves are read and taken out under the engine's
// lock, which this is given. Held by the engine, which it asks only what its
// port says.

#include "TolvanCore/AtomicFlag.hpp"
#include "TolvanCore/EngagementEngineConfiguration.hpp"
#include "TolvanCore/EngagementEngineReconciliation.hpp"
#include "TolvanCore/TapProviding.hpp"

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tolvan {

class EngagementEngineRelease {
public:
    // What the release asks of the engine.
    class Port {
    public:
        // ---- callers hold the engine lock
        virtual bool wantsTapLocked(const std::string& bundleID) const = 0;
        // The application's tap; none without one.
        virtual TapHandle tapLocked(const std::string& bundleID) const = 0;
        virtual TapHandle detachLocked(const std::string& bundleID, bool forgetFailure) = 0;
        virtual std::vector<TapHandle> detachAllLocked(std::size_t& muted) = 0;
        // `fresh` in place of `old`, while `old` is the application's tap
        // and it still wants one; whether it was put there.
        virtual bool replaceLocked(const std::string& bundleID, const TapHandle& old, const TapHandle& fresh) = 0;

        // See EngagementEngineConfiguration.
        virtual TapHandle revertToDirect(const std::string& bundleID) = 0;
        virtual EngagementEngineConfiguration::SlotOwner bypassSlot(const std::string& slotID) = 0;
        // See EngagementEngineReconciliation.
        virtual EngagementEngineReconciliation::TapCall tapCall() = 0;
        virtual void stopTapCalls() = 0;
        virtual void awaitTapCalls() = 0;

        virtual TapProviding& taps() const = 0;
        // Told before the engine moves an application's streams, and after.
        virtual const std::function<void(const std::string&, bool)>& streamMoves() const = 0;
        // Replaces an immediate refresh of one application's tap; unset: none.
        virtual const std::function<void(const std::string&)>& refreshes() const = 0;
        virtual void requestReconcile() = 0;
        // Adds an event to the health log.
        virtual void log(std::string kind, std::string detail) = 0;

    protected:
        ~Port() = default;
    };

    EngagementEngineRelease(Port& port, std::mutex& engineLock) : port_(port), engineLock_(engineLock) {}
    EngagementEngineRelease(const EngagementEngineRelease&) = delete;
    EngagementEngineRelease& operator=(const EngagementEngineRelease&) = delete;

    // See EngagementEngine for each.
    void refreshTap(const std::string& bundleID);
    void refreshTaps(const std::vector<std::string>& bundleIDs);
    void performTapRefresh(const std::string& bundleID);
    void releaseTap(const std::string& bundleID, const std::string& reason, const TapHandle& expectedHandle);
    void autoRevert(const std::string& bundleID, const std::string& reason);
    void autoRevertAUSlot(const std::string& slotID, const std::string& reason);
    void releaseAllTapsForShutdown();
    bool releasedForShutdown() const { return shutdown_.get(); }
    void stopMakingTaps();
    void setHardwareSuspended(bool suspended);
    bool hardwareSuspended() const { return hardwareSuspended_.get(); }

private:
    Port& port_;
    std::mutex& engineLock_;
    AtomicFlag hardwareSuspended_;
    AtomicFlag shutdown_;
};

} // namespace tolvan
