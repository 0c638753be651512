#include "Support/BackgroundQueue.hpp"

#include <algorithm>
#include <utility>

namespace kelmar {

BackgroundQueue::BackgroundQueue(std::size_t maximumThreads, std::size_t maximumWaiting)
    : maximumThreads_(std::max<std::size_t>(maximumThreads, 1)), maximumWaiting_(maximumWaiting)
{
}

BackgroundQueue::~BackgroundQueue()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    available_.notify_all();
    for (auto& thread : threads_) thread.join();
}

bool BackgroundQueue::async(Work work)
{
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        // A piece that a free thread, or one still to be started, will take
        // does not count as waiting.
        if (waiting_.size() >= maximumThreads_ - running_ + maximumWaiting_) return false;
        waiting_.push_back(std::move(work));
        const std::size_t freeThreads = threads_.size() - running_;
        if (waiting_.size() > freeThreads && threads_.size() < maximumThreads_)
            threads_.emplace_back([this] { run(); });
    }
    available_.notify_one();
    return true;
}

void BackgroundQueue::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        available_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (waiting_.empty()) return; // stopping, and nothing left to run
        Work work = std::move(waiting_.front());
        waiting_.pop_front();
        ++running_;
        lock.unlock();
        work();
        // The work's captures go now, not when the next piece replaces it.
        work = nullptr;
        lock.lock();
        --running_;
    }
}

BackgroundQueue& BackgroundQueue::shared()
{
    static auto* const queue = new BackgroundQueue(8, 256);
    return *queue;
}

} // namespace kelmar
