#include "TolvanService/WorkerStateWriter.hpp"

#include <utility>

namespace tolvan {

WorkerStateWriter::WorkerStateWriter(std::string label, std::function<bool(const std::string& line)> write,
                                     std::function<void()> onStalled, const std::optional<TapWorkerState>& given)
    : write_(std::move(write)), onStalled_(std::move(onStalled)), lines_(given), queue_(std::move(label))
{
}

WorkerStateWriter::~WorkerStateWriter() = default;

bool WorkerStateWriter::stalled() const
{
    std::lock_guard guard(lock_);
    return stalled_;
}

void WorkerStateWriter::sendWhole()
{
    std::lock_guard guard(lock_);
    wholeNext_ = true;
}

void WorkerStateWriter::post(TapWorkerState state, std::int64_t sequence)
{
    {
        std::lock_guard guard(lock_);
        if (stalled_) return;
        pending_.emplace(std::move(state), sequence);
        if (draining_) return; // the running drain takes the newest line next
        draining_ = true;
    }
    queue_.async([this] { drain(); });
}

void WorkerStateWriter::drain()
{
    for (;;) {
        std::optional<std::pair<TapWorkerState, std::int64_t>> next;
        {
            std::lock_guard guard(lock_);
            if (!pending_ || stalled_) {
                draining_ = false;
                return;
            }
            next = std::move(pending_);
            pending_.reset();
            if (std::exchange(wholeNext_, false)) lines_.sendWhole();
        }
        const auto line = lines_.next(next->first, next->second);
        if (!line || write_(*line)) continue;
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
