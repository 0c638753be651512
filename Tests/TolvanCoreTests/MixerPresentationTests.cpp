#include "TolvanCore/MixerPresentation.hpp"
#include "TolvanCore/MixerWindowSizing.hpp"

#include "LiveSamples.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tolvan;

namespace {

struct AgeCase {
    double seconds;
    double coarse;
};

class AgeCoarsening : public ::testing::TestWithParam<AgeCase> {};

TEST_P(AgeCoarsening, StaysOnTheSameSideOfEveryThreshold)
{
    EXPECT_EQ(MixerPresentation::age(GetParam().seconds), GetParam().coarse);
}

INSTANTIATE_TEST_SUITE_P(Figures, AgeCoarsening,
                         ::testing::Values(AgeCase{3.7, 3}, AgeCase{15, 15}, AgeCase{15.2, 16}, AgeCase{59.9, 59},
                                           AgeCase{119, 60}, AgeCase{299, 240}, AgeCase{300, 300}, AgeCase{300.5, 301},
                                           AgeCase{3599, 3540}, AgeCase{86400.5, 86401}, AgeCase{-5, 0}, AgeCase{0, 0},
                                           AgeCase{7200.5, 7200}, AgeCase{88000, 86401}, AgeCase{100000, 97200}));

TEST(AgeCoarsening, NonFiniteValuesPassThrough)
{
    EXPECT_TRUE(std::isnan(MixerPresentation::age(std::nan(""))));
    EXPECT_EQ(MixerPresentation::age(INFINITY), INFINITY);
    EXPECT_EQ(MixerPresentation::age(-INFINITY), -INFINITY);
}

struct SegmentCase {
    float level;
    int segments;
};

class MeterSegments : public ::testing::TestWithParam<SegmentCase> {};

TEST_P(MeterSegments, CountLitSegments) { EXPECT_EQ(MixerPresentation::meterSegments(GetParam().level), GetParam().segments); }

INSTANTIATE_TEST_SUITE_P(Figures, MeterSegments,
                         ::testing::Values(SegmentCase{0.0f, 0}, SegmentCase{0.09f, 0}, SegmentCase{0.1f, 1},
                                           SegmentCase{0.999f, 9}, SegmentCase{1.0f, 10}, SegmentCase{5.0f, 10},
                                           SegmentCase{-0.5f, 0}, SegmentCase{std::numeric_limits<float>::quiet_NaN(), 0},
                                           SegmentCase{std::numeric_limits<float>::infinity(), 0},
                                           SegmentCase{-std::numeric_limits<float>::infinity(), 0}));

TEST(MixerSnapshot, FlattensLevelsAndAgesOnly)
{
    auto status = samples::fullStatus();
    status.apps[0].isPlayingAudio = true;
    status.apps[0].secondsSinceAudio = 42;
    status.apps[0].level = 0.8f;
    status.apps[1].isPlayingAudio = false;
    status.apps[1].secondsSinceAudio = 299;
    status.apps[1].level = 0.3f;
    auto silent = status.apps[1];
    silent.id = "com.example.silent";
    silent.secondsSinceAudio.reset();
    auto nonFinite = status.apps[1];
    nonFinite.id = "com.example.nan";
    nonFinite.secondsSinceAudio = std::numeric_limits<double>::infinity();
    status.apps.push_back(silent);
    status.apps.push_back(nonFinite);

    const auto shot = MixerPresentation::snapshot(status);
    ASSERT_EQ(shot.apps.size(), status.apps.size());
    EXPECT_EQ(shot.apps[0].secondsSinceAudio, 0.0) << "playing counts as heard now";
    EXPECT_EQ(shot.apps[1].secondsSinceAudio, 240.0);
    EXPECT_EQ(shot.apps[2].secondsSinceAudio, std::nullopt);
    EXPECT_EQ(shot.apps[3].secondsSinceAudio, std::numeric_limits<double>::infinity());
    for (std::size_t i = 0; i < shot.apps.size(); ++i) {
        EXPECT_EQ(shot.apps[i].level, 0.0f);
        EXPECT_EQ(shot.apps[i].id, status.apps[i].id) << "order is kept";
    }

    // Everything else is untouched.
    auto restored = shot;
    for (std::size_t i = 0; i < shot.apps.size(); ++i) {
        restored.apps[i].level = status.apps[i].level;
        restored.apps[i].secondsSinceAudio = status.apps[i].secondsSinceAudio;
    }
    EXPECT_EQ(restored, status);
}

TEST(MixerSnapshot, TwoPollsThatDrawTheSameScreenCompareEqual)
{
    auto first = samples::fullStatus();
    first.apps[1].isPlayingAudio = false;
    first.apps[1].secondsSinceAudio = 130.2;
    first.apps[0].level = 0.5f;
    auto second = first;
    second.apps[1].secondsSinceAudio = 171.9;
    second.apps[0].level = 0.25f;
    EXPECT_NE(first, second);
    EXPECT_EQ(MixerPresentation::snapshot(first), MixerPresentation::snapshot(second));
}

TEST(MixerSnapshot, NoApplicationsLeavesTheStatusAlone)
{
    auto status = samples::bareStatus();
    status.apps.clear();
    EXPECT_EQ(MixerPresentation::snapshot(status), status);
}

using MixerWindowSizing::Size;

struct FitCase {
    std::int64_t rows;
    Size available;
    bool compact;
    Size fitted;
};

class FittedRows : public ::testing::TestWithParam<FitCase> {};

TEST_P(FittedRows, SizesTheWindowForTheRows)
{
    const auto& c = GetParam();
    EXPECT_EQ(MixerWindowSizing::fittedRows(c.rows, c.available, c.compact), c.fitted);
}

INSTANTIATE_TEST_SUITE_P(Figures, FittedRows,
                         ::testing::Values(FitCase{3, {1440, 900}, false, {960, 516}},
                                           FitCase{3, {1000, 900}, false, {640, 660}},   // narrow: compact
                                           FitCase{3, {1440, 900}, true, {640, 660}},
                                           FitCase{20, {1440, 900}, false, {960, 900}},  // screen height
                                           FitCase{0, {1440, 900}, false, {960, 420}},   // one row, raised
                                           FitCase{-4, {1440, 900}, false, {960, 420}},
                                           FitCase{3, {400, 300}, true, {500, 420}},     // never below the minima
                                           FitCase{50, {2560, 1600}, false, {960, 1100}}));

struct ConstrainCase {
    Size proposed;
    Size available;
    Size result;
};

class Constrained : public ::testing::TestWithParam<ConstrainCase> {};

TEST_P(Constrained, ClampsToTheBounds)
{
    const auto& c = GetParam();
    EXPECT_EQ(MixerWindowSizing::constrained(c.proposed, c.available), c.result);
}

INSTANTIATE_TEST_SUITE_P(Figures, Constrained,
                         ::testing::Values(ConstrainCase{{300, 300}, {2000, 2000}, {500, 420}},
                                           ConstrainCase{{2000, 2000}, {800, 600}, {800, 600}},
                                           ConstrainCase{{2000, 2000}, {400, 300}, {500, 420}},
                                           ConstrainCase{{2000, 2000}, {3000, 3000}, {1100, 1100}},
                                           ConstrainCase{{700, 500}, {1440, 900}, {700, 500}}));

TEST(Constrained, NotANumberTakesABound)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(MixerWindowSizing::constrained({nan, nan}, {1440, 900}), (Size{500, 420}));
    EXPECT_EQ(MixerWindowSizing::constrained({2000, 2000}, {nan, nan}), (Size{1100, 1100}));
}

} // namespace
