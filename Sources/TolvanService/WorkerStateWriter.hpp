#pragma once

// The writer of one tap worker's state lines. A worker only ever needs the
// newest state, so the writer holds one pending line, which each new one
// replaces, and writes it on a thread of its own: whoever pushes a state
// never waits for the worker's pipe. A write that cannot finish (the
// worker stopped reading and its pipe stayed full for the write time-out)
// is reported once through `onStalled`, and nothing more is written.

#include "Platform/Dispatch/SerialQueue.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace tolvan {

class WorkerStateWriter {
public:
    // `write` puts one whole line into the pipe, false when it could not.
    WorkerStateWriter(std::string label, std::function<bool(const std::string& line)> write,
                      std::function<void()> onStalled);
    // Waits for a write in progress to end (at most the write time-out).
    ~WorkerStateWriter();
    WorkerStateWriter(const WorkerStateWriter&) = delete;
    WorkerStateWriter& operator=(const WorkerStateWriter&) = delete;

    // Any thread; returns at once. A line not yet written is replaced.
    void post(std::string line);
    bool stalled() const;

private:
    void drain();

    const std::function<bool(const std::string&)> write_;
    const std::function<void()> onStalled_;
    mutable std::mutex lock_;
    std::optional<std::string> pending_; // guarded by lock_
    bool draining_ = false;              // guarded by lock_
    bool stalled_ = false;               // guarded by lock_
    // Last, so its thread is joined before the fields above go.
    platform::dispatch::SerialQueue queue_;
};

} // namespace tolvan
