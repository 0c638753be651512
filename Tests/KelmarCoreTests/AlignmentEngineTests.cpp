#include "KelmarCore/AlignmentEngine.hpp"

#include "Support/Error.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace kelmar;

namespace {

TEST(AlignmentEngine, DelaysEverySourceToMeetTheSlowest)
{
    const auto plan = AlignmentEngine::plan(
        {SourceLatency{"a", 0.010, 0}, SourceLatency{"b", 0.025, -0.005}, SourceLatency{"c", 0.030, 0}}, 48000);
    EXPECT_EQ(plan.sampleRate, 48000.0);
    EXPECT_EQ(plan.slowestID, "c");
    ASSERT_EQ(plan.entries.size(), 3u);
    const std::vector<std::pair<std::string, std::int64_t>> expected = {{"a", 960}, {"b", 480}, {"c", 0}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(plan.entries[i].id, expected[i].first);
        EXPECT_EQ(plan.entries[i].delaySamples, expected[i].second);
        EXPECT_NEAR(plan.entries[i].residualSamples, 0, 1e-9);
        EXPECT_TRUE(plan.entries[i].aligned());
    }
    EXPECT_TRUE(plan.allWithinOneSample());
}

TEST(AlignmentEngine, TrimCanMakeAnotherSourceTheSlowest)
{
    const auto plan =
        AlignmentEngine::plan({SourceLatency{"a", 0.010, 0.030}, SourceLatency{"b", 0.030, 0}}, 1000);
    EXPECT_EQ(plan.slowestID, "a");
    EXPECT_EQ(plan.entries[0].delaySamples, 0);
    EXPECT_EQ(plan.entries[1].delaySamples, 10);
}

TEST(AlignmentEngine, EqualLatenciesPickTheFirst)
{
    const auto plan = AlignmentEngine::plan({SourceLatency{"x", 0.02, 0}, SourceLatency{"y", 0.01, 0.01}}, 48000);
    EXPECT_EQ(plan.slowestID, "x");
    EXPECT_EQ(plan.entries[0].delaySamples, 0);
    EXPECT_EQ(plan.entries[1].delaySamples, 0);
}

TEST(AlignmentEngine, HalfSamplesRoundAwayFromZero)
{
    // Exactly half a sample at 2 Hz: 0.25 s.
    const auto plan = AlignmentEngine::plan({SourceLatency{"slow", 0.5, 0}, SourceLatency{"fast", 0.25, 0}}, 2);
    EXPECT_EQ(plan.entries[1].delaySamples, 1);
    EXPECT_EQ(plan.entries[1].residualSamples, -0.5);
}

TEST(AlignmentEngine, NoPlanWithoutSourcesOrSampleRate)
{
    const AlignmentPlan empty = AlignmentEngine::plan({}, 48000);
    EXPECT_EQ(empty, (AlignmentPlan{48000, {}, std::nullopt}));
    EXPECT_TRUE(empty.allWithinOneSample());
    for (const double rate : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        const auto plan = AlignmentEngine::plan({SourceLatency{"a", 0.01, 0}}, rate);
        EXPECT_TRUE(plan.entries.empty());
        EXPECT_FALSE(plan.slowestID);
    }
}

TEST(AlignmentEngine, AlignedMeansWithinOneSample)
{
    EXPECT_TRUE((AlignmentPlan::Entry{"a", 0, 1.0}.aligned()));
    EXPECT_TRUE((AlignmentPlan::Entry{"a", 0, -1.0}.aligned()));
    EXPECT_FALSE((AlignmentPlan::Entry{"a", 0, 1.01}.aligned()));
    EXPECT_FALSE((AlignmentPlan{48000, {{"a", 0, 0.2}, {"b", 0, -1.01}}, "a"}.allWithinOneSample()));
}

TEST(AlignmentEngine, RefusesLatenciesOutsideTheRange)
{
    EXPECT_THROW(AlignmentEngine::plan({SourceLatency{"a", std::numeric_limits<double>::infinity(), 0}}, 48000),
                 Error);
    EXPECT_THROW(AlignmentEngine::plan({SourceLatency{"a", 0, std::numeric_limits<double>::quiet_NaN()}}, 48000),
                 Error);
    EXPECT_THROW(AlignmentEngine::plan({SourceLatency{"a", 1e300, 0}, SourceLatency{"b", -1e300, 0}}, 48000),
                 Error);
}

} // namespace
