#pragma once

// Calls a handler once, on a thread of its own, when a process has ended
// (for a parent: when it has exited, whether or not it has been reaped).
// A process that is already gone when the watch starts fires at once.

#include <cstdint>
#include <functional>
#include <memory>

namespace platform::process {

class ProcessExitWatch {
public:
    ProcessExitWatch(std::int32_t pid, std::function<void()> handler);
    // Cancels the watch.
    ~ProcessExitWatch();
    ProcessExitWatch(const ProcessExitWatch&) = delete;
    ProcessExitWatch& operator=(const ProcessExitWatch&) = delete;

    void start();
    // After this returns the handler does not run (unless it is running).
    void cancel();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace platform::process
