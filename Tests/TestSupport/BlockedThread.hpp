#pragma once

// Whether a thread of this process is blocked in a given system call, as the
// kernel shows it: a test that interrupts a blocking call with a signal
// waits until the call is under way, so the signal cannot land before it.

#include <fstream>
#include <iterator>
#include <string>

#include <sys/syscall.h>
#include <sys/types.h>

// `thread` as gettid() gives it; `call` a SYS_ number. False while the
// thread runs, or waits outside a system call. Where the kernel does not
// show system calls (a sandbox that hides them), a thread that sleeps is
// taken for one blocked in it.
inline bool blockedIn(pid_t thread, long call)
{
    const std::string task = "/proc/self/task/" + std::to_string(thread);
    std::ifstream file(task + "/syscall");
    std::string number;
    if (file >> number) return number == std::to_string(call);
    std::ifstream stat(task + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto nameEnd = text.rfind(')');
    return nameEnd != std::string::npos && text.compare(nameEnd + 1, 2, " S") == 0;
}
