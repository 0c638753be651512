#pragma once

// The tap worker's side of its event stream: each event becomes one line on
// standard output, written whole under one lock, whichever thread sends it.

#include <mutex>

namespace tolvan {

struct TapWorkerEvent;

class TapWorkerEventWriter {
public:
    // `fd` is standard output in the worker.
    explicit TapWorkerEventWriter(int fd = 1) : fd_(fd) {}
    TapWorkerEventWriter(const TapWorkerEventWriter&) = delete;
    TapWorkerEventWriter& operator=(const TapWorkerEventWriter&) = delete;

    // Writes the event as one line. An event that cannot be encoded, or a
    // failed write, is dropped without notice.
    void send(const TapWorkerEvent& event);

private:
    std::mutex lock_;
    int fd_;
};

} // namespace tolvan
