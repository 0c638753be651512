#include "KelmarCore/RenderPublication.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace kelmar;

namespace {

TEST(RenderPublication, ReadersSeeWhatWasPublishedLast)
{
    RenderPublication<int> published;
    EXPECT_FALSE(published.read());
    auto first = std::make_shared<int>(1);
    EXPECT_EQ(published.exchange(first), nullptr);
    EXPECT_EQ(*published.read().get(), 1);
    EXPECT_EQ(published.exchange(std::make_shared<int>(2)), first);
    EXPECT_EQ(*published.read().get(), 2);
    EXPECT_EQ(*published.current(), 2);
}

// The object replaced is handed back only once the pass that was reading it
// has ended, so freeing it then can never pull memory from under a reader.
TEST(RenderPublication, ExchangeWaitsForThePassReadingTheOldObject)
{
    RenderPublication<int> published(std::make_shared<int>(1));
    std::promise<void> reading;
    std::promise<void> finish;
    std::thread reader([&] {
        const auto held = published.read();
        reading.set_value();
        finish.get_future().wait();
        EXPECT_EQ(*held.get(), 1);
    });
    reading.get_future().wait();
    auto exchanged = std::async(std::launch::async, [&] { return published.exchange(std::make_shared<int>(2)); });
    EXPECT_EQ(exchanged.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(*published.read().get(), 2) << "a pass starting meanwhile sees the new object";
    finish.set_value();
    EXPECT_EQ(*exchanged.get(), 1);
    reader.join();
}

// Readers that never pause do not keep a writer waiting for ever.
TEST(RenderPublication, BusyReadersNeverStarveAWriter)
{
    RenderPublication<int> published(std::make_shared<int>(0));
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!stop.load()) {
                const auto held = published.read();
                const int value = *held.get();
                EXPECT_GE(value, 0);
            }
        });
    for (int i = 1; i <= 500; ++i) EXPECT_EQ(*published.exchange(std::make_shared<int>(i)), i - 1);
    stop = true;
    for (auto& t : readers) t.join();
}

} // namespace
