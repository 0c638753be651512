#pragma once

// The runtime's three special moments: the start, which waits until a
// simple audio-host read answers quickly before marking the host ready and
// engaging the applications whose settings need a tap; sleep, which
// suspends every tap; and wake, which forgets the workers' start back-off,
// lifts the suspension, recreates the output groups and rebuilds every tap.
//
// A sleep and wake that both come before the warm-up has finished leave
// nothing behind: the warm-up lifts a suspension whose wake has already
// come, so the taps are not held suspended until some later wake.
//
// Lives on the runtime's state queue; the sleep and wake notifications may
// arrive on any thread.

#include <atomic>

namespace tolvan {

class TolvanRuntime;

class SleepWake {
public:
    static constexpr double wakeDelay = 0.25;

    explicit SleepWake(TolvanRuntime& runtime);
    SleepWake(const SleepWake&) = delete;
    SleepWake& operator=(const SleepWake&) = delete;

    // Probes the host off the state queue, then marks it ready. Returns at once.
    void warmUpThenEngagePersistedApps();
    // Any thread.
    void willSleep();
    void didWake();
    // False until the warm-up has finished, then true for good.
    bool coreAudioReady() const { return coreAudioReady_.load(std::memory_order_acquire); }

private:
    void markCoreAudioReady();
    void rebuildAfterWake();

    TolvanRuntime& runtime_;
    std::atomic<bool> coreAudioReady_{false};
    // State queue only.
    bool asleep_ = false;
    bool sleptBeforeReady_ = false;
};

} // namespace tolvan
