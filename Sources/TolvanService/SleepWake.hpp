#pragma once

// The runtime's special moments: the start, which waits until a simple
// audio-host read answers quickly before marking the host ready and
// engaging the applications whose settings need a tap; sleep, which
// suspends every tap; and wake, which forgets the workers' start back-off,
// lifts the suspension, recreates the output groups and rebuilds every tap.
// An audio host that goes away (its daemon stopped, crashed or restarts)
// is a sleep too, as far as the taps go, and its return a wake: what lived
// in it went with it, and everything is made anew as at the start.
//
// A suspension lasts while either holds: the machine sleeps or the host is
// gone. One that both starts and ends before the warm-up has finished
// leaves nothing behind: the warm-up lifts a suspension whose end has
// already come, so the taps are not held suspended until some later wake.
//
// Lives on the runtime's state queue; the sleep and wake notifications may
// arrive on any thread.

#include "TolvanService/RuntimeEnvironment.hpp"
#include "TolvanService/RuntimeSnapshots.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::dispatch {
class SerialQueue;
} // namespace platform::dispatch

namespace tolvan {

class EngagementEngine;
class OutputGroupManager;

class SleepWake {
public:
    static constexpr double wakeDelay = 0.25;

    // What the moments touch of the runtime.
    class Host : public RuntimeAccess {
    public:
        virtual OutputGroupManager& outputGroups() = 0;
        // Reads the applications' audio processes (any thread); none: the
        // read failed.
        virtual std::function<std::optional<AudioDiscovery>()> audioProcessProbe() const = 0;
        // The runtime's own handling of a read of them (state queue).
        virtual void recordAudioDiscovery(const std::optional<AudioDiscovery>& read) = 0;
        // Reads the devices and the applications' processes afresh, and
        // follows any move another tool made of a controlled application
        // that the reads show (state queue).
        virtual void followMovesFoundAfresh() = 0;
        virtual void reconcileThen(std::function<void()> then) = 0;
        virtual void scheduleTapRefresh(const std::string& bundleID, bool force) = 0;
        // The workers start at once again, whatever failed before.
        virtual void resetTapCreationBackoff() = 0;
    };

    SleepWake(Host& host, EngagementEngine& engine);
    SleepWake(const SleepWake&) = delete;
    SleepWake& operator=(const SleepWake&) = delete;

    // Probes the host off the state queue, reads the applications' audio
    // processes, then marks it ready and engages. Returns at once.
    void warmUpThenEngagePersistedApps();
    // Any thread.
    void willSleep();
    void didWake();
    // State queue.
    void audioHostLost();
    void audioHostReturned();
    // False until the warm-up has finished, then true for good.
    bool audioSystemReady() const { return audioSystemReady_.load(std::memory_order_acquire); }

private:
    // `read`: the applications' audio processes as the warm-up read them
    // (none: the read failed).
    void markAudioSystemReady(const std::optional<AudioDiscovery>& read);
    void rebuildAfterWake();
    // Lifts the suspension, unless the other cause still holds, and
    // rebuilds everything; the log line says why.
    void rebuild(const char* why);

    Host& host_;
    EngagementEngine& engine_;
    std::atomic<bool> audioSystemReady_{false};
    // State queue only.
    bool asleep_ = false;
    bool hostGone_ = false;
    bool suspendedBeforeReady_ = false;
};

} // namespace tolvan
