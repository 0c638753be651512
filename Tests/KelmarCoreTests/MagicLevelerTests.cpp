#include "KelmarCore/MagicLeveler.hpp"
#include "SignalBuffers.hpp"
#include "EngineTestValues.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace kelmar;
using namespace enginetest;
using namespace testsignals;

namespace {

constexpr std::size_t bufferSamples = 512;
// 38 buffers of 512 samples close one 19200-sample window.
constexpr std::size_t buffersPerWindow = 38;

// `windows` windows of a steady (DC) signal at `db` dBFS in 512-sample buffers.
std::vector<float> runWindows(MagicLeveler& leveler, double db, std::size_t windows)
{
    auto samples = constant(windows * buffersPerWindow * bufferSamples, fromDB(db));
    inChunks(samples, bufferSamples, [&](std::span<float> b) { processFrames(leveler, b); });
    return samples;
}

TEST(MagicLeveler, ConfigurationFigures)
{
    MagicLeveler leveler;
    leveler.configure(LevelerSettings(1.0, true), rate);
    EXPECT_TRUE(leveler.isActive());
    EXPECT_DOUBLE_EQ(leveler.targetDB(), -14.0);
    EXPECT_DOUBLE_EQ(leveler.maxGainDB(), 16.0);
    EXPECT_EQ(leveler.rmsWindow(), 19200);
    EXPECT_EQ(leveler.latencySamples(), 96);

    leveler.configure(LevelerSettings(0.001, true), rate);
    EXPECT_FALSE(leveler.isActive());
    EXPECT_EQ(leveler.latencySamples(), 0);
    EXPECT_DOUBLE_EQ(leveler.targetDB(), -19.994) << "set even while inactive";

    leveler.configure(LevelerSettings(0.5, true), 44100.0);
    EXPECT_EQ(leveler.rmsWindow(), 17640);
    EXPECT_EQ(leveler.latencySamples(), 88);
}

TEST(MagicLeveler, InactiveLeavesBufferBitForBit)
{
    for (const auto& settings : {LevelerSettings(0.001, true), LevelerSettings(1.0, false), LevelerSettings::off()}) {
        MagicLeveler leveler;
        leveler.configure(settings, rate);
        auto input = noise(1002, 3.0, 4);
        input[2] = std::numeric_limits<float>::infinity();
        GuardedBuffer buffer(input);
        processFrames(leveler, buffer.span());
        EXPECT_TRUE(bitIdentical(buffer.samples(), input)) << "peaks included";
        EXPECT_TRUE(buffer.guardsIntact());
    }
}

// A steady input settles at the lift target - level, within [0, max],
// reached in steps of 0.75 dB per window.
struct LiftCase {
    double amount;
    double inputDB;
    double finalLiftDB;
};

class LevelerLift : public ::testing::TestWithParam<LiftCase> {};

TEST_P(LevelerLift, RisesByStepsToTheSteadyLift)
{
    const auto& c = GetParam();
    MagicLeveler leveler;
    leveler.configure(LevelerSettings(c.amount, true), rate);
    const auto steps = static_cast<std::size_t>(std::ceil(c.finalLiftDB / 0.75));
    for (std::size_t w = 1; w <= steps + 3; ++w) {
        // The lift stays put until the window's last buffer closes it.
        auto almost = constant((buffersPerWindow - 1) * bufferSamples, fromDB(c.inputDB));
        inChunks(almost, bufferSamples, [&](std::span<float> b) { processFrames(leveler, b); });
        EXPECT_NEAR(leveler.currentGainDB(), std::min(0.75 * double(w - 1), c.finalLiftDB), 1e-6) << w;
        auto last = constant(bufferSamples, fromDB(c.inputDB));
        processFrames(leveler, last);
        EXPECT_NEAR(leveler.currentGainDB(), std::min(0.75 * double(w), c.finalLiftDB), 1e-6) << w;
    }
    // The lifted steady signal stays below the ceiling and comes out at its
    // level plus the lift.
    const auto out = runWindows(leveler, c.inputDB, 1);
    EXPECT_NEAR(dbfs(out.back()), c.inputDB + c.finalLiftDB, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Figures, LevelerLift,
                         ::testing::Values(LiftCase{1.0, -30.0, 16.0}, LiftCase{1.0, -20.0, 6.0},
                                           LiftCase{0.0011, -40.0, 6.011}, LiftCase{0.5, -20.0, 3.0},
                                           LiftCase{1.0, -14.0, 0.0}));

TEST(MagicLeveler, LoudInputLowersTheLiftThreeTimesFaster)
{
    MagicLeveler leveler;
    leveler.configure(LevelerSettings(1.0, true), rate);
    runWindows(leveler, -30.0, 30);
    ASSERT_DOUBLE_EQ(leveler.currentGainDB(), 16.0);
    const double expected[] = {13.75, 11.5, 9.25, 7.0, 4.75, 2.5, 0.25, 0.0, 0.0};
    for (const double lift : expected) {
        runWindows(leveler, -10.0, 1);
        EXPECT_NEAR(leveler.currentGainDB(), lift, 1e-9);
    }
}

TEST(MagicLeveler, QuietWindowKeepsTheLiftButEmptiesTheAccumulators)
{
    MagicLeveler leveler;
    leveler.configure(LevelerSettings(1.0, true), rate);
    runWindows(leveler, -30.0, 4);
    ASSERT_DOUBLE_EQ(leveler.currentGainDB(), 3.0);
    runWindows(leveler, -60.0, 1);
    EXPECT_DOUBLE_EQ(leveler.currentGainDB(), 3.0);

    // A fresh window: 37 buffers do not close it; the 38th does.
    auto almost = constant((buffersPerWindow - 1) * bufferSamples, fromDB(-30.0));
    inChunks(almost, bufferSamples, [&](std::span<float> b) { processFrames(leveler, b); });
    EXPECT_DOUBLE_EQ(leveler.currentGainDB(), 3.0);
    auto last = constant(bufferSamples, fromDB(-30.0));
    processFrames(leveler, last);
    EXPECT_DOUBLE_EQ(leveler.currentGainDB(), 3.75);
}

TEST(MagicLeveler, WindowLevelIsTheMeanOverEveryBufferOfIt)
{
    // 19456 samples: 19200 at -14.5 dBFS and the last 256 at 0.25. The mean
    // over all of them is -14.457 dBFS, so the lift becomes 0.457 dB (the first
    // 19200 alone would give 0.5 dB).
    MagicLeveler leveler;
    leveler.configure(LevelerSettings(1.0, true), rate);
    std::vector<float> samples(buffersPerWindow * bufferSamples, fromDB(-14.5));
    std::fill(samples.end() - 256, samples.end(), 0.25f);
    double sum = 0;
    for (float s : samples) sum += double(s) * double(s);
    const double level = 20.0 * std::log10(std::sqrt(sum / double(samples.size())));
    inChunks(samples, bufferSamples, [&](std::span<float> b) { processFrames(leveler, b); });
    EXPECT_NEAR(leveler.currentGainDB(), -14.0 - level, 1e-9);
    EXPECT_NEAR(leveler.currentGainDB(), 0.457, 1e-3);
}

TEST(MagicLeveler, LatencyIsImpulsePeak)
{
    MagicLeveler leveler;
    leveler.configure(LevelerSettings(0.7, true), rate);
    auto signal = constant(512, 0.0f);
    signal[0] = 0.5f;
    processFrames(leveler, signal);
    const auto peak = std::max_element(signal.begin(), signal.end());
    EXPECT_EQ(peak - signal.begin(), leveler.latencySamples());
}

TEST(MagicLeveler, LiftedPeaksStayUnderTheCeiling)
{
    MagicLeveler leveler;
    leveler.configure(LevelerSettings(1.0, true), rate);
    // Quiet programme with sparse loud transients: the full lift applies and
    // the transients must be caught by the look-ahead limiter.
    auto signal = noise(48000 * 8, 0.02, 31);
    for (std::size_t i = 1000; i < signal.size(); i += 4111) signal[i] = (i % 2 ? 0.9f : -0.9f);
    inChunks(signal, bufferSamples, [&](std::span<float> b) { processFrames(leveler, b); });
    EXPECT_GT(leveler.currentGainDB(), 10.0);
    const double ceiling = std::nextafter(static_cast<float>(OverdriveLimiter::ceilingLinear), 2.0f);
    for (float s : signal) ASSERT_LE(std::fabs(s), ceiling);
}

TEST(MagicLeveler, ReconfigureKeepsTheLiftAndResetForgetsIt)
{
    MagicLeveler leveler;
    leveler.configure(LevelerSettings(1.0, true), rate);
    runWindows(leveler, -30.0, 4);
    ASSERT_DOUBLE_EQ(leveler.currentGainDB(), 3.0);

    // Half a window, then reconfigure: the open window is dropped, so the next
    // full window is needed before the lift moves again.
    auto half = constant(19 * bufferSamples, fromDB(-30.0));
    inChunks(half, bufferSamples, [&](std::span<float> b) { processFrames(leveler, b); });
    leveler.configure(LevelerSettings(1.0, true), rate);
    EXPECT_DOUBLE_EQ(leveler.currentGainDB(), 3.0);
    auto almost = constant((buffersPerWindow - 1) * bufferSamples, fromDB(-30.0));
    inChunks(almost, bufferSamples, [&](std::span<float> b) { processFrames(leveler, b); });
    EXPECT_DOUBLE_EQ(leveler.currentGainDB(), 3.0);
    for (std::size_t i = 0; i < 96; ++i) ASSERT_EQ(almost[i], 0.0f) << "reconfiguring clears the limiter";
    EXPECT_NEAR(dbfs(almost[96]), -27.0, 1e-4);

    leveler.reset();
    EXPECT_EQ(leveler.currentGainDB(), 0.0);
    auto after = constant(200, 0.1f);
    processFrames(leveler, after);
    EXPECT_EQ(after[95], 0.0f) << "the limiter's delay line is cleared";
}

TEST(MagicLeveler, NonFiniteWindowLeavesTheLiftAndRecovers)
{
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        MagicLeveler leveler;
        leveler.configure(LevelerSettings(1.0, true), rate);
        runWindows(leveler, -30.0, 4);
        auto broken = constant(buffersPerWindow * bufferSamples, fromDB(-30.0));
        broken[77] = bad;
        inChunks(broken, bufferSamples, [&](std::span<float> b) { processFrames(leveler, b); });
        EXPECT_DOUBLE_EQ(leveler.currentGainDB(), 3.0) << bad;
        const auto out = runWindows(leveler, -30.0, 2);
        EXPECT_DOUBLE_EQ(leveler.currentGainDB(), 4.5) << bad;
        EXPECT_TRUE(allFinite(out));
        EXPECT_NEAR(dbfs(out.back()), -25.5, 1e-4);
    }
}

TEST(MagicLeveler, StaysInsideItsBuffer)
{
    MagicLeveler leveler;
    leveler.configure(LevelerSettings(0.8, true), rate);
    for (const std::size_t length : {0u, 2u, 6u, 1026u, 20000u}) {
        GuardedBuffer buffer(noise(length, 0.5, std::uint32_t(length)));
        processFrames(leveler, buffer.span());
        EXPECT_TRUE(buffer.guardsIntact()) << length;
    }
}

} // namespace
