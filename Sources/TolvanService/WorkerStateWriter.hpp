#pragma once

// The writer of one tap worker's state lines. A worker only ever needs the
// newest state, so the writer holds one pending state, which each new one
// replaces, and writes it on a thread of its own: whoever pushes a state
// never waits for the worker's pipe. What it writes is what changed since
// the line it wrote before (see WorkerStateLines), worked out there too. A write that cannot finish (the
// worker stopped reading and its pipe stayed full for the write time-out)
// is reported once through `onStalled`, and nothing more is written.

#include "TolvanCore/TapWorkerState.hpp"

#include "WorkerProtocol/WorkerStateLines.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"

#include <cstdint>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tolvan {

class WorkerStateWriter {
public:
    // `write` puts one whole line into the pipe, false when it could not.
    // `given`: the state the worker was sent whole before the writer began.
    WorkerStateWriter(std::string label, std::function<bool(const std::string& line)> write,
                      std::function<void()> onStalled, const std::optional<TapWorkerState>& given = std::nullopt);
    // Waits for a write in progress to end (at most the write time-out).
    ~WorkerStateWriter();
    WorkerStateWriter(const WorkerStateWriter&) = delete;
    WorkerStateWriter& operator=(const WorkerStateWriter&) = delete;

    // Any thread; returns at once. A state not yet written is replaced.
    void post(TapWorkerState state, std::int64_t sequence);
    // Any thread: the next line written gives the whole state.
    void sendWhole();
    bool stalled() const;

private:
    void drain();

    const std::function<bool(const std::string&)> write_;
    const std::function<void()> onStalled_;
    mutable std::mutex lock_;
    std::optional<std::pair<TapWorkerState, std::int64_t>> pending_; // guarded by lock_
    bool wholeNext_ = false;             // guarded by lock_
    WorkerStateLines lines_;             // on the queue only
    bool draining_ = false;              // guarded by lock_
    bool stalled_ = false;               // guarded by lock_
    // Last, so its thread is joined before the fields above go.
    platform::dispatch::SerialQueue queue_;
};

} // namespace tolvan
