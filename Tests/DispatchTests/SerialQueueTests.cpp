#include "Platform/Dispatch/SerialQueue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace platform::dispatch;

namespace {

TEST(SerialQueue, RunsInOrderOneAtATime)
{
    std::vector<int> order;
    std::atomic<int> running{0};
    bool overlapped = false;
    {
        SerialQueue queue("tolvan.test");
        for (int i = 0; i < 200; ++i) {
            queue.async([&, i] {
                if (running.fetch_add(1) != 0) overlapped = true;
                order.push_back(i);
                running.fetch_sub(1);
            });
        }
        queue.sync([] {});
        EXPECT_EQ(order.size(), 200u);
    }
    EXPECT_FALSE(overlapped);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TEST(SerialQueue, SyncRethrowsAndRunsInlineOnItself)
{
    SerialQueue queue("tolvan.test");
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
    bool inner = false;
    queue.sync([&] {
        EXPECT_TRUE(queue.isCurrent());
        queue.sync([&] { inner = true; });
    });
    EXPECT_TRUE(inner);
    EXPECT_FALSE(queue.isCurrent());
    // A failing async item does not stop the queue.
    queue.async([] { throw std::runtime_error("ignored"); });
    int after = 0;
    queue.sync([&] { after = 1; });
    EXPECT_EQ(after, 1);
}

// Work handed over with runIfIdle runs on the caller as the queue's own work:
// never beside the queue's other work and never ahead of work submitted
// before it.
TEST(SerialQueue, RunIfIdleRunsOnTheCallerOnlyWhileTheQueueWaits)
{
    SerialQueue queue("tolvan.test");
    const auto caller = std::this_thread::get_id();
    std::thread::id ranOn;
    bool current = false;
    auto record = [&] {
        ranOn = std::this_thread::get_id();
        current = queue.isCurrent();
    };
    ASSERT_TRUE(queue.runIfIdle(record));
    EXPECT_EQ(ranOn, caller);
    EXPECT_TRUE(current);
    EXPECT_FALSE(queue.isCurrent());

    // Work submitted meanwhile waits for the work running on the caller.
    std::atomic<bool> submittedRan{false};
    bool submittedRanEarly = true;
    auto submitAndWait = [&] {
        queue.async([&] { submittedRan = true; });
        // What is checked is that nothing happens: time for the queue to run
        // the work, were it wrongly free to.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        submittedRanEarly = submittedRan.load();
    };
    ASSERT_TRUE(queue.runIfIdle(submitAndWait));
    EXPECT_FALSE(submittedRanEarly);
    queue.sync([] {});
    EXPECT_TRUE(submittedRan);

    // While the queue runs its own work (and while later work waits behind
    // it), nothing runs on the caller.
    Semaphore started, release;
    queue.async([&] {
        started.signal();
        release.wait();
    });
    queue.async([] {});
    ASSERT_TRUE(started.wait(5));
    bool ran = false;
    auto mark = [&] { ran = true; };
    EXPECT_FALSE(queue.runIfIdle(mark));
    release.signal();
    queue.sync([] {});
    EXPECT_FALSE(ran);
    EXPECT_TRUE(queue.runIfIdle(mark));
    EXPECT_TRUE(ran);
}

TEST(SerialQueue, AfterRunsWhenDueAndInDeadlineOrder)
{
    SerialQueue queue("tolvan.test");
    std::mutex m;
    std::vector<int> order;
    Semaphore done;
    queue.after(0.06, [&] {
        std::lock_guard l(m);
        order.push_back(2);
        done.signal();
    });
    queue.after(0.02, [&] {
        std::lock_guard l(m);
        order.push_back(1);
    });
    EXPECT_TRUE(done.wait(5));
    std::lock_guard l(m);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(SerialQueue, DestructionDropsDelayedWork)
{
    std::atomic<bool> ran{false};
    {
        SerialQueue queue("tolvan.test");
        queue.after(10, [&] { ran = true; });
    }
    EXPECT_FALSE(ran);
}

TEST(Timer, RepeatsUntilCancelled)
{
    SerialQueue queue("tolvan.test");
    std::atomic<int> fires{0};
    Semaphore three;
    Timer timer(queue, 0.01, [&] {
        if (++fires == 3) three.signal();
    });
    timer.start(0);
    EXPECT_TRUE(three.wait(5));
    timer.cancel();
    queue.sync([] {});
    const int seen = fires;
    // A cancelled timer fires no more: five of its periods for it to show
    // that it would.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    queue.sync([] {});
    EXPECT_EQ(fires, seen);
}

TEST(SignalSource, DeliversOnQueue)
{
    SerialQueue queue("tolvan.test");
    Semaphore got;
    std::atomic<bool> onQueue{false};
    SignalSource source(queue, SIGUSR2, [&] {
        onQueue = queue.isCurrent();
        got.signal();
    });
    queue.sync([] {});
    ::raise(SIGUSR2);
    EXPECT_TRUE(got.wait(5));
    EXPECT_TRUE(onQueue);
}

TEST(Semaphore, TimesOut)
{
    Semaphore s;
    EXPECT_FALSE(s.wait(0.01));
    s.signal();
    EXPECT_TRUE(s.wait(0));
}

} // namespace
