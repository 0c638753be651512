#pragma once

// Work that may block (probes, plug-in loads, reading folders) run off the
// caller's thread, on a bounded number of threads. Work runs in the order it
// arrives; as many pieces run at once as there are threads, so one slow
// piece does not hold up the others while a thread is free.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kelmar {

class BackgroundQueue {
public:
    using Work = std::function<void()>;

    // Threads start as work needs them, up to `maximumThreads` (at least
    // one); beyond what they run, up to `maximumWaiting` pieces wait.
    BackgroundQueue(std::size_t maximumThreads, std::size_t maximumWaiting);
    // Runs the work already accepted, then joins the threads. Must not run
    // on one of the queue's own threads.
    ~BackgroundQueue();
    BackgroundQueue(const BackgroundQueue&) = delete;
    BackgroundQueue& operator=(const BackgroundQueue&) = delete;

    // False, and the work is dropped, when `maximumWaiting` pieces already
    // wait; a caller that keeps one piece of its own in flight never meets
    // the bound.
    bool async(Work work);

    // The queue the programs share (8 threads, 256 waiting). It is never
    // destroyed: work may still be running when the process exits.
    static BackgroundQueue& shared();

private:
    void run();

    const std::size_t maximumThreads_;
    const std::size_t maximumWaiting_;
    std::mutex mutex_;
    std::condition_variable available_;
    std::deque<Work> waiting_;
    std::vector<std::thread> threads_;
    std::size_t running_ = 0; // threads running a piece of work
    bool stopping_ = false;
};

} // namespace kelmar
