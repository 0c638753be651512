#include "Platform/Dispatch/RealTimeThread.hpp"

#include <pthread.h>
#include <sched.h>

namespace platform::dispatch {

bool makeCurrentThreadRealTime(RealTimePriority priority) noexcept
{
    sched_param parameters{};
    parameters.sched_priority = static_cast<int>(priority);
    // Threads this one starts later go back to the normal class: only the
    // audio thread itself is real-time.
    return pthread_setschedparam(pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &parameters) == 0;
}

} // namespace platform::dispatch
