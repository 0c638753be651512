#include "Support/BackgroundQueue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace kelmar;

namespace {

// Holds the work that waits on it until opened.
class Gate {
public:
    void wait()
    {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    void awaitWaiting(int count)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_ >= count; });
    }
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

TEST(BackgroundQueue, RunsOffTheCallerOnBoundedThreads)
{
    Gate gate;
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    std::atomic<int> done{0};
    std::atomic<bool> onCaller{false};
    const auto caller = std::this_thread::get_id();
    {
        BackgroundQueue queue(3, 100);
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(queue.async([&] {
                if (std::this_thread::get_id() == caller) onCaller = true;
                const int now = ++running;
                int seen = mostAtOnce;
                while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) {}
                gate.wait();
                --running;
                ++done;
            }));
        }
        gate.awaitWaiting(3);
        gate.open();
        // Destruction runs every accepted piece before it returns.
    }
    EXPECT_EQ(done, 20);
    EXPECT_EQ(mostAtOnce, 3);
    EXPECT_FALSE(onCaller);
}

TEST(BackgroundQueue, RefusesWorkBeyondTheBound)
{
    Gate gate;
    std::atomic<int> done{0};
    {
        BackgroundQueue queue(2, 1);
        const auto blocked = [&] {
            gate.wait();
            ++done;
        };
        EXPECT_TRUE(queue.async(blocked));
        EXPECT_TRUE(queue.async(blocked));
        gate.awaitWaiting(2);
        EXPECT_TRUE(queue.async([&] { ++done; })) << "one piece may wait";
        EXPECT_FALSE(queue.async([&] { ++done; })) << "a second waiting piece is refused";
        gate.open();
    }
    EXPECT_EQ(done, 3);
}

TEST(BackgroundQueue, SlowWorkDoesNotHoldUpOthersWhileAThreadIsFree)
{
    Gate slow;
    BackgroundQueue queue(2, 10);
    ASSERT_TRUE(queue.async([&] { slow.wait(); }));
    slow.awaitWaiting(1);
    std::mutex mutex;
    std::condition_variable finished;
    bool quickDone = false;
    ASSERT_TRUE(queue.async([&] {
        std::lock_guard lock(mutex);
        quickDone = true;
        finished.notify_all();
    }));
    {
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return quickDone; });
    }
    slow.open();
}

} // namespace
