#pragma once

// Real-time scheduling for the threads that carry audio cycles. A thread of
// the normal time-sharing class can wait several milliseconds for a CPU on a
// busy machine, which is most of an audio cycle; a thread of a real-time
// class runs as soon as it is woken. Audio threads only ever run briefly and
// then wait again, so they cannot starve the rest of the system.

#include <pthread.h>

namespace platform::dispatch {

// Priorities within the real-time class (1..99): the host's cycle clock above
// the threads that carry cycles to and from clients, above the threads that
// render a client's processing cycles.
enum class RealTimePriority { processingCycle = 10, cycleTransport = 12, cycleClock = 14 };

// Moves the calling thread into the first-in-first-out real-time class at
// `priority`. Without the privilege to do so (no CAP_SYS_NICE or RLIMIT_RTPRIO
// too low) the thread stays as it is and the answer is false.
bool makeCurrentThreadRealTime(RealTimePriority priority) noexcept;

// A mutex shared by a real-time thread and normal ones. While a normal
// thread holds it and a real-time thread waits for it, the holder runs at the
// waiter's priority, so a busy machine cannot keep the holder (and with it
// the real-time thread) from running. Meets BasicLockable for std::lock_guard.
class PriorityInheritanceMutex {
public:
    PriorityInheritanceMutex() noexcept;
    ~PriorityInheritanceMutex();
    PriorityInheritanceMutex(const PriorityInheritanceMutex&) = delete;
    PriorityInheritanceMutex& operator=(const PriorityInheritanceMutex&) = delete;

    void lock() noexcept;
    void unlock() noexcept;

private:
    pthread_mutex_t mutex_;
};

} // namespace platform::dispatch
