#include "TolvanCore/ReleaseQueue.hpp"

#include "TestSupport/Eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using tolvan::ReleaseQueue;

namespace {

// Notes the thread its destructor ran on.
struct Tracked {
    explicit Tracked(std::atomic<std::thread::id>& freedOn) : freedOn(freedOn) {}
    ~Tracked() { freedOn.store(std::this_thread::get_id()); }
    std::atomic<std::thread::id>& freedOn;
};

bool freedWithin(const std::atomic<std::thread::id>& freedOn, std::chrono::milliseconds limit)
{
    return eventually([&] { return freedOn.load() != std::thread::id(); }, std::chrono::duration<double>(limit).count());
}

TEST(ReleaseQueue, FreesAtOnceWhatNoOneElseHolds)
{
    ReleaseQueue queue;
    std::atomic<std::thread::id> freedOn;
    queue.retire(std::make_shared<Tracked>(freedOn));
    EXPECT_EQ(freedOn.load(), std::this_thread::get_id());
    EXPECT_EQ(queue.collect(), 0u);
    queue.retire(std::shared_ptr<Tracked>()); // nothing to keep
    EXPECT_EQ(queue.collect(), 0u);
}

// The holder stands for a render pass: when it lets go, the object is freed
// by the queue's own thread, never by the holder.
TEST(ReleaseQueue, WhatIsStillHeldIsFreedLaterOffTheHoldersThread)
{
    ReleaseQueue queue;
    std::atomic<std::thread::id> freedOn;
    auto object = std::make_shared<Tracked>(freedOn);
    std::atomic<bool> letGo{false};
    std::atomic<std::thread::id> holderThread;
    std::thread holder([held = object, &letGo, &holderThread]() mutable {
        holderThread.store(std::this_thread::get_id());
        while (!letGo.load()) std::this_thread::yield();
        held.reset();
    });
    queue.retire(std::move(object));
    EXPECT_EQ(queue.collect(), 1u);
    EXPECT_EQ(freedOn.load(), std::thread::id()) << "still held";

    letGo.store(true);
    holder.join();
    ASSERT_TRUE(freedWithin(freedOn, std::chrono::seconds(5)));
    EXPECT_NE(freedOn.load(), holderThread.load());
    EXPECT_NE(freedOn.load(), std::this_thread::get_id());
    EXPECT_EQ(queue.collect(), 0u);
}

TEST(ReleaseQueue, DroppingTheQueueLetsGoOfWhatItKept)
{
    std::atomic<std::thread::id> freedOn;
    auto outside = std::make_shared<Tracked>(freedOn);
    {
        ReleaseQueue queue;
        queue.retire(outside);
    }
    EXPECT_EQ(outside.use_count(), 1);
}

} // namespace
