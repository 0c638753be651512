#include "TolvanService/WorkerStateWriter.hpp"

#include <utility>

namespace tolvan {

WorkerStateWriter::WorkerStateWriter(std::string label, std::function<bool(const std::string& line)> write,
                                     std::function<void()> onStalled)
    : write_(std::move(write)), onStalled_(std::move(onStalled)), queue_(std::move(label))
{
}

WorkerStateWriter::~WorkerStateWriter() = default;

bool WorkerStateWriter::stalled() const
{
    std::lock_guard guard(lock_);
    return stalled_;
}

void WorkerStateWriter::post(std::string line)
{
    {
        std::lock_guard guard(lock_);
        if (stalled_) return;
        pending_ = std::move(line);
        if (draining_) return; // the running drain takes the newest line next
        draining_ = true;
    }
    queue_.async([this] { drain(); });
}

void WorkerStateWriter::drain()
{
    for (;;) {
        std::string line;
        {
            std::lock_guard guard(lock_);
            if (!pending_ || stalled_) {
                draining_ = false;
                return;
            }
            line = std::move(*pending_);
            pending_.reset();
        }
        if (write_(line)) continue;
        {
            std::lock_guard guard(lock_);
            stalled_ = true;
            pending_.reset();
            draining_ = false;
        }
        if (onStalled_) onStalled_();
        return;
    }
}

} // namespace tolvan
