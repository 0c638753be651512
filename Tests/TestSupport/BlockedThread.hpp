#pragma once

// Whether a thread of this process is blocked in a given system call, as the
// kernel shows it: a test that interrupts a blocking call with a signal
// waits until the call is under way, so the signal cannot land before it.

#include <fstream>
#include <string>

#include <sys/syscall.h>
#include <sys/types.h>

// `thread` as gettid() gives it; `call` a SYS_ number. False while the
// thread runs, or waits outside a system call.
inline bool blockedIn(pid_t thread, long call)
{
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
    std::string number;
    file >> number;
    return number == std::to_string(call);
}
