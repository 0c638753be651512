#include "KelmarCore/OverdriveLimiter.hpp"
#include "SignalBuffers.hpp"
#include "EngineTestValues.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace kelmar;
using namespace enginetest;
using namespace testsignals;

namespace {

constexpr double ceiling = OverdriveLimiter::ceilingLinear;
// The ceiling as it can come out of a float store.
const double ceilingAsStored = std::nextafter(static_cast<float>(ceiling), 2.0f);

OverdriveSettings stored(double multiplier)
{
    OverdriveSettings s;
    s.multiplier = multiplier;
    return s;
}

struct ConfigureCase {
    const char* name;
    double multiplier;
    double sampleRate;
    double lookaheadMS;
    bool force;
    bool active;
    std::int64_t lookaheadFrames;
};

class LimiterConfigure : public ::testing::TestWithParam<ConfigureCase> {};

TEST_P(LimiterConfigure, ActivityAndLookahead)
{
    const auto& c = GetParam();
    OverdriveLimiter limiter;
    limiter.configure(stored(c.multiplier), c.sampleRate, c.lookaheadMS, c.force);
    EXPECT_EQ(limiter.isActive(), c.active) << c.name;
    EXPECT_EQ(limiter.lookaheadFrames(), c.lookaheadFrames) << c.name;
    EXPECT_EQ(limiter.latencySamples(), c.active ? c.lookaheadFrames : 0) << c.name;
    EXPECT_EQ(limiter.gain(), c.multiplier) << c.name;
    EXPECT_EQ(limiter.currentGainReduction(), 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Owners, LimiterConfigure,
    ::testing::Values(ConfigureCase{"chainNeutral", 1.001, 48000, 0, false, false, 0},
                      ConfigureCase{"chainBoost", 1.0011, 48000, 0, false, true, 0},
                      ConfigureCase{"storedBelowOne", 0.5, 48000, 0, false, false, 0},
                      ConfigureCase{"storedSix", 6.0, 48000, 0, false, true, 0},
                      ConfigureCase{"ceiling", 1.0, 48000, 0, true, true, 0},
                      ConfigureCase{"leveller48k", 1.0, 48000, 2, true, true, 96},
                      ConfigureCase{"leveller44k", 1.0, 44100, 2, true, true, 88},
                      ConfigureCase{"levellerOff", 1.0, 48000, 2, false, false, 0},
                      ConfigureCase{"negativeLookahead", 1.0, 48000, -3, true, true, 0},
                      ConfigureCase{"nanLookahead", 1.0, 48000, nan, true, true, 0},
                      ConfigureCase{"nanRate", 1.0, nan, 2, true, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OverdriveLimiter, FullScaleAtGainFourLandsOnTheCeiling)
{
    OverdriveLimiter limiter;
    limiter.configure(OverdriveSettings(4.0), 48000, 0, false);
    std::vector<float> one{1.0f, 1.0f};
    processFrames(limiter, one);
    EXPECT_EQ(one[0], static_cast<float>(ceiling));
    EXPECT_DOUBLE_EQ(limiter.currentGainReduction(), ceiling / 4.0);
}

TEST(OverdriveLimiter, StoredMultiplierIsUsedAsItIs)
{
    OverdriveLimiter limiter;
    limiter.configure(stored(6.0), 48000, 0, false);
    std::vector<float> one{0.1f, 0.1f};
    processFrames(limiter, one);
    EXPECT_FLOAT_EQ(one[0], 0.6f);
}

TEST(OverdriveLimiter, ReleasesWithSixtyMillisecondTimeConstant)
{
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        OverdriveLimiter limiter;
        limiter.configure(OverdriveSettings(4.0), rate, 0, false);
        std::vector<float> loud{1.0f, 1.0f};
        processFrames(limiter, loud);
        const double after = limiter.currentGainReduction();

        // A following quiet frame is still attenuated.
        std::vector<float> quiet{0.01f, 0.01f};
        processFrames(limiter, quiet);
        EXPECT_LT(quiet[0], 0.04f * 0.5f);

        const auto n = static_cast<std::size_t>(0.06 * rate);
        auto rest = constant(n - 2, 0.01f);
        processFrames(limiter, rest);
        const double expected = 1.0 - (1.0 - after) * std::exp(-double(n) / (0.06 * rate));
        EXPECT_NEAR(limiter.currentGainReduction(), expected, 1e-9) << rate;
    }
}

// Latency equals the position of the impulse response's peak, and a fresh
// limiter's first `latency` samples are silence.
struct DelayCase {
    double sampleRate;
    double lookaheadMS;
};

class LimiterDelay : public ::testing::TestWithParam<DelayCase> {};

TEST_P(LimiterDelay, LatencyIsImpulsePeak)
{
    const auto& c = GetParam();
    OverdriveLimiter limiter;
    limiter.configure(OverdriveSettings::off(), c.sampleRate, c.lookaheadMS, true);
    const std::int64_t latency = limiter.latencySamples();
    ASSERT_GT(latency, 0);

    auto signal = constant(std::size_t(latency) * 3, 0.0f);
    signal[0] = 0.5f;
    inChunks(signal, 100, [&](std::span<float> b) { processFrames(limiter, b); });
    const auto peak = std::max_element(signal.begin(), signal.end(),
                                       [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    EXPECT_EQ(peak - signal.begin(), latency);
    EXPECT_EQ(*peak, 0.5f);

    OverdriveLimiter fresh;
    fresh.configure(OverdriveSettings::off(), c.sampleRate, c.lookaheadMS, true);
    auto steady = constant(std::size_t(latency) + 10, 0.5f);
    processFrames(fresh, steady);
    for (std::int64_t i = 0; i < latency; ++i) ASSERT_EQ(steady[std::size_t(i)], 0.0f) << i;
    EXPECT_EQ(steady[std::size_t(latency)], 0.5f);
}

INSTANTIATE_TEST_SUITE_P(Rates, LimiterDelay,
                         ::testing::Values(DelayCase{48000, 2}, DelayCase{44100, 2}, DelayCase{96000, 2},
                                           DelayCase{48000, 5.5}, DelayCase{8000, 0.2}));

// The property the look-ahead exists for: nothing leaves above the ceiling,
// whatever the peaks, gain, look-ahead or buffer size.
struct CeilingCase {
    double multiplier;
    double lookaheadMS;
    std::size_t chunk;
    std::uint32_t seed;
};

class LimiterCeiling : public ::testing::TestWithParam<CeilingCase> {};

TEST_P(LimiterCeiling, OutputNeverExceedsTheCeiling)
{
    const auto& c = GetParam();
    OverdriveLimiter limiter;
    limiter.configure(OverdriveSettings(c.multiplier), 48000, c.lookaheadMS, true);

    // Quiet noise with sparse isolated peaks and short loud bursts.
    auto signal = noise(96000, 0.05, c.seed);
    std::mt19937 rng(c.seed + 1);
    std::uniform_int_distribution<std::size_t> where(0, signal.size() - 200);
    std::uniform_real_distribution<double> height(0.3, 3.0);
    for (int i = 0; i < 300; ++i) signal[where(rng)] = static_cast<float>((i % 2 ? -1 : 1) * height(rng));
    for (int i = 0; i < 20; ++i) {
        const std::size_t at = where(rng);
        for (std::size_t k = 0; k < 150; ++k) signal[at + k] = static_cast<float>(height(rng) * ((k % 7) - 3) / 3.0);
    }

    inChunks(signal, c.chunk, [&](std::span<float> b) { processFrames(limiter, b); });
    for (std::size_t i = 0; i < signal.size(); ++i)
        ASSERT_LE(std::fabs(double(signal[i])), ceilingAsStored) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(Signals, LimiterCeiling,
                         ::testing::Values(CeilingCase{1.0, 2.0, 512, 1}, CeilingCase{4.0, 2.0, 1024, 2},
                                           CeilingCase{2.5, 2.0, 14, 3}, CeilingCase{1.0, 10.0, 666, 4},
                                           CeilingCase{3.0, 0.0, 512, 5}, CeilingCase{1.0, 0.05, 2, 6}),
                         [](const auto& info) {
                             return "case" + std::to_string(info.index) + "_chunk" + std::to_string(info.param.chunk);
                         });

TEST(OverdriveLimiter, AppliedGainIsTheWindowMinimum)
{
    // A plain O(look-ahead) model of the same limiter; the running one must
    // agree with it sample for sample.
    const double rate = 48000, release = std::exp(-1.0 / (rate * 0.06)), multiplier = 2.0;
    const std::size_t lookahead = 96;
    const auto input = noise(30000, 0.7, 21);

    std::vector<double> gains, delay(lookahead, 0.0);
    std::vector<float> expected(input.size());
    double current = 1.0;
    for (std::size_t n = 0; n < input.size(); ++n) {
        const double x = multiplier * double(input[n]);
        const double t = ceiling < std::fabs(x) ? ceiling / std::fabs(x) : 1.0;
        current = t < current ? t : current * release + t * (1.0 - release);
        gains.push_back(current);
        const std::size_t first = n >= lookahead ? n - lookahead : 0;
        const double applied = *std::min_element(gains.begin() + std::ptrdiff_t(first), gains.end());
        const double y = delay[n % lookahead] * applied;
        delay[n % lookahead] = x;
        expected[n] = static_cast<float>(y < 1.0 ? std::max(y, -1.0) : 1.0);
    }

    OverdriveLimiter limiter;
    limiter.configure(OverdriveSettings(multiplier), rate, 2, false);
    auto actual = input;
    inChunks(actual, 512, [&](std::span<float> b) { processFrames(limiter, b); });
    EXPECT_TRUE(bitIdentical(actual, expected));
}

TEST(OverdriveLimiter, IsolatedPeakLeavesAtTheCeiling)
{
    // A single full-scale sample amid quiet audio: the gain computed when it
    // arrives must still hold 96 samples later when it leaves.
    OverdriveLimiter limiter;
    limiter.configure(OverdriveSettings::off(), 48000, 2, true);
    auto signal = constant(1000, 0.1f);
    signal[300] = 1.0f;
    processFrames(limiter, signal);
    EXPECT_NEAR(signal[396], ceiling, 1e-7);
    EXPECT_FLOAT_EQ(signal[395], 0.1f * static_cast<float>(ceiling)) << "the gain drops as the peak enters";
    EXPECT_LT(signal[397], 0.1f) << "and releases only after it has left";
}

TEST(OverdriveLimiter, SteadyLevelsKeepTheirFigures)
{
    // A steady full-scale signal boosted x2 settles exactly on the ceiling,
    // with or without look-ahead.
    for (const double lookahead : {0.0, 2.0}) {
        OverdriveLimiter limiter;
        limiter.configure(OverdriveSettings(2.0), 48000, lookahead, false);
        auto signal = constant(4800, 1.0f);
        processFrames(limiter, signal);
        EXPECT_EQ(signal.back(), static_cast<float>(ceiling)) << lookahead;
        EXPECT_DOUBLE_EQ(limiter.currentGainReduction(), ceiling / 2.0);
    }
    // Below the ceiling a steady signal passes with the boost only.
    OverdriveLimiter limiter;
    limiter.configure(OverdriveSettings(2.0), 48000, 2, false);
    auto signal = constant(4800, 0.25f);
    processFrames(limiter, signal);
    EXPECT_EQ(signal.back(), 0.5f);
}

TEST(OverdriveLimiter, InactiveLeavesBufferBitForBit)
{
    OverdriveLimiter fresh, neutral;
    neutral.configure(OverdriveSettings(1.001), 48000, 2, false);
    for (OverdriveLimiter* limiter : {&fresh, &neutral}) {
        auto input = noise(778, 5.0, 9);
        input[3] = std::numeric_limits<float>::quiet_NaN();
        GuardedBuffer buffer(input);
        processFrames(*limiter, buffer.span());
        EXPECT_TRUE(bitIdentical(buffer.samples(), input)) << "no clip either";
        EXPECT_TRUE(buffer.guardsIntact());
    }
}

TEST(OverdriveLimiter, ActiveNeverOutputsBeyondFullScale)
{
    OverdriveLimiter limiter;
    limiter.configure(OverdriveSettings(4.0), 48000, 0, false);
    GuardedBuffer buffer(noise(4002, 50.0, 10));
    processFrames(limiter, buffer.span());
    for (float s : buffer.samples()) ASSERT_LE(std::fabs(s), 1.0f);
    EXPECT_TRUE(buffer.guardsIntact());
}

TEST(OverdriveLimiter, BufferBoundariesDoNotMatter)
{
    OverdriveLimiter whole, split;
    whole.configure(OverdriveSettings(3.0), 48000, 2, false);
    split.configure(OverdriveSettings(3.0), 48000, 2, false);
    auto a = noise(20000, 0.8, 12);
    auto b = a;
    processFrames(whole, a);
    inChunks(b, 122, [&](std::span<float> s) { processFrames(split, s); });
    EXPECT_TRUE(bitIdentical(a, b));
}

TEST(OverdriveLimiter, ResetClearsDelayAndGain)
{
    OverdriveLimiter limiter;
    limiter.configure(OverdriveSettings(4.0), 48000, 2, false);
    auto loud = constant(500, 1.0f);
    processFrames(limiter, loud);
    ASSERT_LT(limiter.currentGainReduction(), 1.0);
    limiter.reset();
    EXPECT_EQ(limiter.currentGainReduction(), 1.0);
    EXPECT_EQ(limiter.latencySamples(), 96);
    auto quiet = constant(200, 0.1f);
    processFrames(limiter, quiet);
    for (std::size_t i = 0; i < 96; ++i) ASSERT_EQ(quiet[i], 0.0f) << i;
    EXPECT_FLOAT_EQ(quiet[96], 0.4f);
}

TEST(OverdriveLimiter, NonFiniteSamplesDoNotPoisonTheGain)
{
    for (const double lookahead : {0.0, 2.0}) {
        for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
            OverdriveLimiter limiter;
            limiter.configure(OverdriveSettings(2.0), 48000, lookahead, false);
            auto signal = constant(48000, 0.25f);
            signal[1000] = bad;
            processFrames(limiter, signal);
            EXPECT_TRUE(std::isfinite(limiter.currentGainReduction()));
            // Once the bad sample has left and the gain has recovered, the
            // steady figure is back.
            EXPECT_TRUE(allFinite(std::span<const float>(signal).subspan(2000)));
            EXPECT_NEAR(signal.back(), 0.5f, 1e-6) << lookahead << " " << bad;
        }
    }
}

} // namespace
