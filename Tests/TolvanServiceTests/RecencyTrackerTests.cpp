#include "TolvanService/RecencyTracker.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tolvan {
namespace {

TEST(RecencyTracker, SecondsSinceCountsFromTheSeedOrTheLastStamp)
{
    double now = 10'000;
    RecencyTracker tracker({{"com.example.seeded", 9'900}}, [&] { return now; });

    EXPECT_EQ(tracker.secondsSince("com.example.seeded"), 100.0);
    EXPECT_EQ(tracker.secondsSince("com.example.never"), std::nullopt);

    tracker.stamp("com.example.never");
    EXPECT_EQ(tracker.secondsSince("com.example.never"), 0.0);
    now += 2.5;
    EXPECT_EQ(tracker.secondsSince("com.example.never"), 2.5);
    tracker.stamp("com.example.seeded");
    EXPECT_EQ(tracker.secondsSince("com.example.seeded"), 0.0);
}

TEST(RecencyTracker, RecentListsOnlyWhatWasHeardStrictlyWithinTheWindowLatestFirst)
{
    const double now = 10'000;
    RecencyTracker tracker(
        {{"heard-5s", now - 5}, {"heard-61s", now - 61}, {"heard-30s", now - 30}, {"heard-60s", now - 60},
            {"heard-later", now + 1}},
        [&] { return now; });
    EXPECT_EQ(tracker.recent(60), (std::vector<std::string>{"heard-later", "heard-5s", "heard-30s"}));
    EXPECT_TRUE(tracker.recent(0).size() == 1);
}

TEST(RecencyTracker, EqualTimesKeepIdentifierOrder)
{
    const double now = 500;
    RecencyTracker tracker({{"b", now - 1}, {"a", now - 1}, {"c", now - 2}}, [&] { return now; });
    EXPECT_EQ(tracker.recent(60), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(RecencyTracker, StampsFromSeveralThreadsAreAllKept)
{
    RecencyTracker tracker({});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) tracker.stamp("app-" + std::to_string(t) + "-" + std::to_string(i % 20));
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(tracker.recent(3600).size(), 80u);
    EXPECT_NEAR(*tracker.secondsSince("app-3-19"), 0.0, 60.0);
}

} // namespace
} // namespace tolvan
