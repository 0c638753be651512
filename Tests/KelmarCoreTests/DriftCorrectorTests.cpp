#include "KelmarCore/DriftCorrector.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

using kelmar::DriftCorrector;

namespace {

// A corrector whose ratio is `ratio`: smoothing 1 takes one measurement whole.
DriftCorrector atRatio(double ratio)
{
    DriftCorrector corrector(1.0);
    corrector.updateRatio(ratio * 1'000'000, 1'000'000);
    return corrector;
}

void expectSamples(const std::vector<float>& actual, const std::vector<float>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-4) << "sample " << i;
}

TEST(DriftCorrector, UnityRatioPassesBlocksThrough)
{
    DriftCorrector corrector(0.1);
    std::vector<float> input(512);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = std::sin(0.01f * static_cast<float>(i));
    EXPECT_EQ(corrector.resample(input, 512), input);
    EXPECT_EQ(corrector.fractional(), 0.0);
    EXPECT_EQ(corrector.resample(input, 512), input) << "and keeps doing so";
}

struct RatioCase {
    double smoothing;
    double produced;
    double consumed;
    double expected;
};

class DriftCorrectorRatio : public testing::TestWithParam<RatioCase> {};

TEST_P(DriftCorrectorRatio, FoldsOneLimitedMeasurementIn)
{
    const auto& c = GetParam();
    DriftCorrector corrector(c.smoothing);
    corrector.updateRatio(c.produced, c.consumed);
    EXPECT_NEAR(corrector.ratio(), c.expected, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Cases, DriftCorrectorRatio,
                         testing::Values(RatioCase{0.5, 1100, 1000, 1.025},   // limited to 1.05
                                         RatioCase{0.5, 1000, 0, 1.0},        // nothing consumed
                                         RatioCase{0.5, 1000, -4, 1.0},       // nor negative
                                         RatioCase{1.0, 1001, 1000, 1.001},
                                         RatioCase{1.0, 500, 1000, 0.95},     // limited below
                                         RatioCase{0.25, 0, 0.0001, 0.9875},  // 0 produced: limited to 0.95
                                         RatioCase{1.0, std::numeric_limits<double>::quiet_NaN(), 1000, 0.95},
                                         RatioCase{0.0, 1050, 1000, 1.0}));

struct TextCase {
    double ratio;
    const char* text;
};

class DriftCorrectorText : public testing::TestWithParam<TextCase> {};

TEST_P(DriftCorrectorText, WordsTheCorrection)
{
    // Set the ratio exactly: one measurement of ratio/1 with smoothing 1.
    DriftCorrector corrector(1.0);
    corrector.updateRatio(GetParam().ratio, 1.0);
    EXPECT_EQ(corrector.statusText(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, DriftCorrectorText,
                         testing::Values(TextCase{1.0, "locked"}, TextCase{1.0000005, "locked"},
                                         TextCase{0.9999995, "locked"}, TextCase{1.000002, "corrected +2 ppm"},
                                         TextCase{0.99995, "corrected -50 ppm"},
                                         TextCase{1.00025, "corrected +250 ppm"},
                                         TextCase{1.05, "corrected +50000 ppm"}));

TEST(DriftCorrector, PositionsPastTheBlockHoldItsFinalSample)
{
    DriftCorrector corrector = atRatio(1.05);
    ASSERT_NEAR(corrector.ratio(), 1.05, 1e-12);

    // The fifth position, 4.2, lies past the block: it holds 30, the block's
    // own last sample, rather than anything from an earlier block.
    const std::vector<float> first = {0, 10, 20, 30};
    expectSamples(corrector.resample(first, 5), {0, 10.5f, 21, 30, 30});
    EXPECT_NEAR(corrector.fractional(), 1.25, 1e-9);

    // The overshoot carries into the next block.
    const std::vector<float> second = {40, 50, 60, 70};
    expectSamples(corrector.resample(second, 3), {52.5f, 63, 70});
    EXPECT_NEAR(corrector.fractional(), 0.4, 1e-9);
}

TEST(DriftCorrector, RunsOfBlocksStayContinuous)
{
    // A ramp cut into blocks sized as the ratio asks reads back as a ramp.
    DriftCorrector corrector = atRatio(1.01);
    std::vector<float> ramp(4000);
    std::iota(ramp.begin(), ramp.end(), 0.0f);
    std::vector<float> out;
    std::size_t at = 0;
    while (at + 101 <= ramp.size()) {
        const auto block = std::span<const float>(ramp).subspan(at, 101);
        const auto part = corrector.resample(block, 100);
        out.insert(out.end(), part.begin(), part.end());
        at += 101;
    }
    for (std::size_t i = 1; i < out.size(); ++i) {
        const float step = out[i] - out[i - 1];
        EXPECT_GT(step, 0.5f) << i;
        EXPECT_LT(step, 2.1f) << i;
    }
}

TEST(DriftCorrector, EmptyInputOrNoOutputChangesNothing)
{
    DriftCorrector corrector = atRatio(1.05);
    const std::vector<float> block = {1, 2, 3};
    (void)corrector.resample(block, 2);
    const double phase = corrector.fractional();

    EXPECT_EQ(corrector.resample({}, 4), std::vector<float>(4, 0.0f));
    EXPECT_TRUE(corrector.resample(block, 0).empty());
    EXPECT_TRUE(corrector.resample(block, -3).empty());
    EXPECT_EQ(corrector.fractional(), phase);
}

TEST(DriftCorrector, WildSmoothingNeverReadsOutsideTheBlock)
{
    // A smoothing far above 1 can drive the ratio below 0 or to infinity;
    // the corrector must still stay inside its input.
    for (const double smoothing : {-1e3, 40.0, 1e308, std::numeric_limits<double>::infinity()}) {
        DriftCorrector corrector(smoothing);
        corrector.updateRatio(500, 1000);
        corrector.updateRatio(2000, 1000);
        const std::vector<float> block = {1, 2, 3, 4};
        for (int round = 0; round < 3; ++round) {
            const auto out = corrector.resample(block, 16);
            ASSERT_EQ(out.size(), 16u);
            for (const float v : out) EXPECT_TRUE(v == 0 || (v >= 1 && v <= 4)) << smoothing << ": " << v;
        }
    }
}

} // namespace
