#include "KelmarCore/CrossCorrelation.hpp"
#include "KelmarCore/LatencyAnalysis.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace kelmar;

namespace {

std::vector<float> seededNoise(std::size_t n, unsigned seed)
{
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> out(n);
    for (auto& s : out) s = dist(engine);
    return out;
}

// n samples of `longer` from `start`, delayed by `delay` samples (negative:
// advanced); the shift uncovers more of the same source, not zeros.
std::vector<float> delayed(const std::vector<float>& longer, std::size_t n, std::size_t start, std::int64_t delay)
{
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = longer[static_cast<std::size_t>(static_cast<std::int64_t>(start + i) - delay)];
    return out;
}

TEST(LatencyAnalysis, PeakIndex)
{
    EXPECT_EQ(LatencyAnalysis::peakIndex(std::vector<float>{0.2f, -0.9f, 0.9f}), 1);
    EXPECT_EQ(LatencyAnalysis::peakIndex(std::vector<float>{}), 0);
    EXPECT_EQ(LatencyAnalysis::peakIndex(std::vector<float>{0, 0, 0}), 0);
    EXPECT_EQ(LatencyAnalysis::peakIndex(std::vector<float>{0.1f, NAN, -0.5f}), 2);
}

struct OnsetCase {
    std::vector<float> samples;
    float threshold;
    double expected;
};

class LatencyOnset : public testing::TestWithParam<OnsetCase> {};

TEST_P(LatencyOnset, FindsTheFirstRiseThroughTheLevel)
{
    EXPECT_NEAR(LatencyAnalysis::onset(GetParam().samples, GetParam().threshold), GetParam().expected, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Cases, LatencyOnset,
                         testing::Values(OnsetCase{{0, 0.1f, 0.4f, 1.0f}, 0.5f, 2.0 + 0.1 / 0.6},
                                         OnsetCase{{0.9f, 1.0f, 0.8f}, 0.5f, 1.0}, // never below: the peak
                                         OnsetCase{{0, 0, 0}, 0.5f, 0.0}, OnsetCase{{}, 0.5f, 0.0},
                                         OnsetCase{{0.7f}, 0.5f, 0.0}, OnsetCase{{0, -0.2f, -1.0f}, 0.5f, 1.375},
                                         OnsetCase{{0, 0, 1.0f, 0, 0}, 0.25f, 1.25}));

TEST(LatencyAnalysis, RelativeOffsetAndMillis)
{
    const std::vector<float> early = {0, 1, 1, 1, 0, 0, 0, 0};
    const std::vector<float> late = {0, 0, 0, 0, 1, 1, 1, 0};
    EXPECT_GT(LatencyAnalysis::relativeOffsetSamples(early, late), 0);
    EXPECT_NEAR(LatencyAnalysis::relativeOffsetSamples(early, late), 3.0, 1e-9);
    EXPECT_LT(LatencyAnalysis::relativeOffsetSamples(late, early), 0);

    EXPECT_EQ(LatencyAnalysis::millis(480, 48000), 10.0);
    EXPECT_EQ(LatencyAnalysis::millis(480, 0), 0.0);
    EXPECT_EQ(LatencyAnalysis::millis(480, -48000), 0.0);
    EXPECT_EQ(LatencyAnalysis::millis(480, NAN), 0.0);
}

TEST(LatencyAnalysis, TimeDomainLag)
{
    const auto source = seededNoise(300, 1);
    const auto a = delayed(source, 256, 20, 0);
    const auto b = delayed(source, 256, 20, 5);
    EXPECT_EQ(LatencyAnalysis::lag(a, b, 10), 5);
    EXPECT_EQ(LatencyAnalysis::lag(b, a, 10), -5);
    EXPECT_EQ(LatencyAnalysis::lag(a, b, 0), 0);
    EXPECT_EQ(LatencyAnalysis::lag(a, b, -3), 0);
    EXPECT_EQ(LatencyAnalysis::lag({}, {}, 10), 0);

    // Beyond the blocks every lag scores 0; when all shared lags score below
    // that, the first lag searched, -maxLag, wins.
    const std::vector<float> up = {1, 1};
    const std::vector<float> down = {-1, -1};
    EXPECT_EQ(LatencyAnalysis::lag(up, down, 5), -5);
    EXPECT_EQ(LatencyAnalysis::lag(up, down, std::numeric_limits<std::int64_t>::max()),
              -std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(LatencyAnalysis::lag(up, up, 1000), 0);
}

TEST(CrossCorrelation, TooShortOrNoLagsGiveNothing)
{
    const auto a = seededNoise(16, 2);
    EXPECT_EQ(CrossCorrelation::measure(a, a, 8), (CrossCorrelation::Result{0, 0}));
    const auto longer = seededNoise(64, 3);
    EXPECT_EQ(CrossCorrelation::measure(longer, longer, 0), (CrossCorrelation::Result{0, 0}));
    EXPECT_EQ(CrossCorrelation::measure(longer, longer, -1), (CrossCorrelation::Result{0, 0}));
}

TEST(CrossCorrelation, IdenticalRecordingsAreFullyTrusted)
{
    const auto a = seededNoise(1024, 4);
    const auto result = CrossCorrelation::measure(a, a, 64);
    EXPECT_NEAR(result.lagSamples, 0, 1e-3);
    EXPECT_NEAR(result.confidence, 1.0, 1e-4);
}

TEST(CrossCorrelation, ConfidenceIsTheCorrelationCoefficient)
{
    // b = a + independent noise of the same power: a coefficient of about
    // 1/sqrt(2). Reading it as twice that would report full trust.
    const auto a = seededNoise(4096, 5);
    const auto other = seededNoise(4096, 6);
    std::vector<float> b(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) b[i] = a[i] + other[i];
    const auto result = CrossCorrelation::measure(a, b, 64);
    EXPECT_NEAR(result.lagSamples, 0, 0.05);
    EXPECT_NEAR(result.confidence, std::sqrt(0.5), 0.05);

    EXPECT_LT(CrossCorrelation::measure(a, other, 64).confidence, 0.2) << "unrelated noise";
}

TEST(CrossCorrelation, SilenceIsUntrustedAtTheFirstLag)
{
    const std::vector<float> silent(256, 0.0f);
    const auto a = seededNoise(256, 7);
    EXPECT_EQ(CrossCorrelation::measure(silent, a, 10), (CrossCorrelation::Result{-10, 0}));
    const std::vector<float> constant(256, 0.25f);
    EXPECT_EQ(CrossCorrelation::measure(a, constant, 10), (CrossCorrelation::Result{-10, 0}));
}

TEST(CrossCorrelation, InvertedCopyIsNotFound)
{
    const auto a = seededNoise(1024, 8);
    std::vector<float> inverted(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) inverted[i] = -a[i];
    EXPECT_LT(CrossCorrelation::measure(a, inverted, 32).confidence, 0.2);
}

TEST(CrossCorrelation, LagRangeIsLimitedByTheBlock)
{
    // Impulses 30 samples apart in 32-sample blocks: found only when the
    // search reaches 30 lags, and maxLag beyond n - 1 searches n - 1.
    std::vector<float> a(32, 0.0f), b(32, 0.0f);
    a[1] = 1;
    b[31] = 1;
    EXPECT_NEAR(CrossCorrelation::measure(a, b, 1000).lagSamples, 30, 0.5);
    EXPECT_NEAR(CrossCorrelation::measure(a, b, 31).lagSamples, 30, 0.5);
    EXPECT_LT(CrossCorrelation::measure(a, b, 20).lagSamples, 21);
}

// A known delay, measured both ways: the FFT route and the time-domain
// search find the same whole-sample lag, and the FFT route trusts it.
class KnownDelay : public testing::TestWithParam<std::int64_t> {};

TEST_P(KnownDelay, BothMethodsAgree)
{
    const std::int64_t delay = GetParam();
    const auto source = seededNoise(1024 + 200, 9);
    const auto a = delayed(source, 1024, 100, 0);
    const auto b = delayed(source, 1024, 100, delay);
    const auto measured = CrossCorrelation::measure(a, b, 64);
    EXPECT_NEAR(measured.lagSamples, static_cast<double>(delay), 0.25);
    // The shift leaves (1024 - |delay|) samples in common.
    EXPECT_NEAR(measured.confidence, (1024.0 - std::abs(static_cast<double>(delay))) / 1024.0, 0.03);
    EXPECT_EQ(LatencyAnalysis::lag(a, b, 64), delay);
    EXPECT_EQ(std::llround(measured.lagSamples), LatencyAnalysis::lag(a, b, 64));
}

INSTANTIATE_TEST_SUITE_P(Delays, KnownDelay, testing::Values(0, 1, 7, -7, 40, -63, 64));

TEST(CrossCorrelation, FindsAFractionalDelayBetweenSamples)
{
    // Gently smoothed noise, delayed by 3.5 samples (the mean of two
    // neighbours).
    const auto raw = seededNoise(1104, 10);
    std::vector<float> smooth(1100);
    for (std::size_t i = 0; i < smooth.size(); ++i) smooth[i] = 0.25f * (raw[i] + raw[i + 1] + raw[i + 2] + raw[i + 3]);
    std::vector<float> a(1024), b(1024);
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = smooth[i + 10];
        b[i] = 0.5f * (smooth[i + 10 - 3] + smooth[i + 10 - 4]);
    }
    EXPECT_NEAR(CrossCorrelation::measure(a, b, 16).lagSamples, 3.5, 0.2);
}

} // namespace
