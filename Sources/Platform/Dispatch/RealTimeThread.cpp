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

PriorityInheritanceMutex::PriorityInheritanceMutex() noexcept
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

PriorityInheritanceMutex::~PriorityInheritanceMutex() { pthread_mutex_destroy(&mutex_); }

void PriorityInheritanceMutex::lock() noexcept { pthread_mutex_lock(&mutex_); }

void PriorityInheritanceMutex::unlock() noexcept { pthread_mutex_unlock(&mutex_); }

} // namespace platform::dispatch
