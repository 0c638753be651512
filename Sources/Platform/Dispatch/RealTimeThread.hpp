#pragma once

// Real-time scheduling for the threads that carry audio cycles. A thread of
// the normal time-sharing class can wait several milliseconds for a CPU on a
// busy machine, which is most of an audio cycle; a thread of a real-time
// class runs as soon as it is woken. Audio threads only ever run briefly and
// then wait again, so they cannot starve the rest of the system.

namespace platform::dispatch {

// Priorities within the real-time class (1..99): the host's cycle clock above
// the threads that carry cycles to and from clients, above the IOProcs.
enum class RealTimePriority { ioProc = 10, cycleTransport = 12, cycleClock = 14 };

// Moves the calling thread into the first-in-first-out real-time class at
// `priority`. Without the privilege to do so (no CAP_SYS_NICE or RLIMIT_RTPRIO
// too low) the thread stays as it is and the answer is false.
bool makeCurrentThreadRealTime(RealTimePriority priority) noexcept;

} // namespace platform::dispatch
