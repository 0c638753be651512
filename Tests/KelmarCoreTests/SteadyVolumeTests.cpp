#include "KelmarCore/SteadyVolume.hpp"
#include "SignalBuffers.hpp"
#include "EngineTestValues.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace kelmar;
using namespace enginetest;
using namespace testsignals;

namespace {

constexpr std::size_t stereoBufferSamples = 1024; // 512 stereo frames

// `seconds` of a steady (DC) stereo signal at `db` dBFS, run in 512-frame
// buffers; returns the processed samples.
std::vector<float> runSteady(SteadyVolume& sv, double db, double seconds)
{
    auto samples = constant(static_cast<std::size_t>(seconds * rate) * 2, db <= -300 ? 0.0f : fromDB(db));
    inChunks(samples, stereoBufferSamples, [&](std::span<float> b) { processFrames(sv, b); });
    return samples;
}

TEST(SteadyVolume, FirstAudibleBlockPassesUnchanged)
{
    SteadyVolume sv;
    sv.configure(rate);
    const auto input = noise(stereoBufferSamples, 0.5, 11);
    GuardedBuffer buffer(input);
    processFrames(sv, buffer.span());
    EXPECT_TRUE(bitIdentical(buffer.samples(), input));
    EXPECT_TRUE(buffer.guardsIntact());
    EXPECT_EQ(sv.currentReductionDB(), 0.0);
}

TEST(SteadyVolume, SteadySignalIsNeverTouched)
{
    SteadyVolume sv;
    sv.configure(rate);
    const auto out = runSteady(sv, -20.0, 10.0);
    for (float s : out) ASSERT_EQ(s, fromDB(-20.0));
    EXPECT_EQ(sv.currentReductionDB(), 0.0);
}

// A jump above the settled baseline is turned down by the excess over the
// 3 dB margin, at most 18 dB.
struct JumpCase {
    double jumpDB;
    double expectedReductionDB;
};

class SteadyVolumeJump : public ::testing::TestWithParam<JumpCase> {};

TEST_P(SteadyVolumeJump, ReducesTheExcessOverTheMargin)
{
    const auto& c = GetParam();
    SteadyVolume sv;
    sv.configure(rate);
    runSteady(sv, -40.0, 10.0);
    ASSERT_EQ(sv.currentReductionDB(), 0.0);

    // The short-term level needs ~0.35 s and the reduction ~0.15 s: after 0.3 s
    // the reduction has started but is far from its target.
    runSteady(sv, -40.0 + c.jumpDB, 0.3);
    EXPECT_GT(sv.currentReductionDB(), 0.0);
    EXPECT_LT(sv.currentReductionDB(), 0.8 * c.expectedReductionDB);

    const auto out = runSteady(sv, -40.0 + c.jumpDB, 4.0);
    // The baseline creeps up by at most 0.8 dB per minute meanwhile.
    EXPECT_NEAR(sv.currentReductionDB(), c.expectedReductionDB, 0.1);
    EXPECT_NEAR(dbfs(out.back()), -40.0 + c.jumpDB - sv.currentReductionDB(), 0.01);
}

INSTANTIATE_TEST_SUITE_P(Figures, SteadyVolumeJump,
                         ::testing::Values(JumpCase{10.0, 7.0}, JumpCase{6.0, 3.0}, JumpCase{30.0, 18.0}));

TEST(SteadyVolume, SmallRiseWithinTheMarginIsNotReduced)
{
    SteadyVolume sv;
    sv.configure(rate);
    runSteady(sv, -30.0, 10.0);
    runSteady(sv, -28.0, 5.0);
    EXPECT_EQ(sv.currentReductionDB(), 0.0);
}

TEST(SteadyVolume, BaselineRisesAtMostPointEightDBPerMinute)
{
    SteadyVolume sv;
    sv.configure(rate);
    runSteady(sv, -40.0, 10.0);
    runSteady(sv, -30.0, 60.0);
    // After a minute of the louder signal the baseline has risen 0.8 dB.
    EXPECT_NEAR(sv.currentReductionDB(), 7.0 - 0.8, 0.05);
}

TEST(SteadyVolume, SilenceReleasesTheReductionSlowly)
{
    SteadyVolume sv;
    sv.configure(rate);
    runSteady(sv, -40.0, 10.0);
    runSteady(sv, -20.0, 4.0);
    const double held = sv.currentReductionDB();
    ASSERT_GT(held, 16.0);

    runSteady(sv, -400.0, 1.0);
    EXPECT_GT(sv.currentReductionDB(), 0.5 * held) << "2.5 s release";
    runSteady(sv, -400.0, 12.0);
    EXPECT_LT(sv.currentReductionDB(), 0.02 * held);
}

TEST(SteadyVolume, NeverRaisesAnySample)
{
    SteadyVolume sv;
    sv.configure(rate);
    // Level steps every half second between -50 and -5 dBFS.
    std::vector<float> input;
    const double levels[] = {-30, -10, -50, -5, -40, -20, -60, -8, -35, -15};
    for (int round = 0; round < 3; ++round)
        for (std::size_t i = 0; i < std::size(levels); ++i) {
            const auto stretch = noise(48000, std::pow(10.0, levels[i] / 20.0), std::uint32_t(round * 16 + i));
            input.insert(input.end(), stretch.begin(), stretch.end());
        }
    auto out = input;
    double deepest = 0.0;
    inChunks(out, 700, [&](std::span<float> b) {
        processFrames(sv, b);
        deepest = std::max(deepest, sv.currentReductionDB());
    });
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_LE(std::fabs(out[i]), std::fabs(input[i])) << i;
    EXPECT_GT(deepest, 10.0) << "the signal must have driven real reductions";
}

TEST(SteadyVolume, QuietBlocksAtTheGateDoNotSeed)
{
    // A block just below -55 dBFS does not seed the baseline, so the later
    // louder signal seeds it and is left alone; one just above seeds it and
    // the louder signal is reduced.
    SteadyVolume below, above;
    below.configure(rate);
    above.configure(rate);
    runSteady(below, -55.01, 1.0);
    runSteady(above, -54.99, 1.0);
    runSteady(below, -20.0, 1.0);
    runSteady(above, -20.0, 1.0);
    EXPECT_EQ(below.currentReductionDB(), 0.0);
    EXPECT_GT(above.currentReductionDB(), 1.0);
}

TEST(SteadyVolume, EmptyBuffersDoNotMoveTheSmoothers)
{
    SteadyVolume a, b;
    a.configure(rate);
    b.configure(rate);
    runSteady(a, -40.0, 10.0);
    runSteady(b, -40.0, 10.0);
    runSteady(a, -25.0, 0.3);
    runSteady(b, -25.0, 0.3);
    const double reduction = a.currentReductionDB();
    ASSERT_GT(reduction, 1.0);

    for (int i = 0; i < 100; ++i) a.process({}, {});
    EXPECT_EQ(a.currentReductionDB(), reduction) << "dt = 0 for an empty buffer";

    // Nothing else moved either: told the same from here on, the two agree.
    runSteady(a, -25.0, 2.0);
    runSteady(b, -25.0, 2.0);
    EXPECT_NEAR(a.currentReductionDB(), b.currentReductionDB(), 1e-9);
}

TEST(SteadyVolume, OneFrameOutOfSilenceStillSeeds)
{
    SteadyVolume sv;
    sv.configure(rate);
    std::vector<float> one{fromDB(-40.0), fromDB(-40.0)};
    processFrames(sv, one);
    // Seeded at -40: a jump to -20 is now reduced (an unseeded instance
    // would take -20 as its baseline and leave it alone).
    runSteady(sv, -20.0, 1.0);
    EXPECT_GT(sv.currentReductionDB(), 3.0);
}

TEST(SteadyVolume, ConfigureAndResetForgetWhatWasLearned)
{
    for (const bool viaReset : {false, true}) {
        SteadyVolume sv;
        sv.configure(rate);
        runSteady(sv, -40.0, 10.0);
        runSteady(sv, -20.0, 2.0);
        ASSERT_GT(sv.currentReductionDB(), 5.0);
        if (viaReset) {
            sv.reset();
        } else {
            sv.configure(44100.0);
        }
        EXPECT_EQ(sv.currentReductionDB(), 0.0);
        // Fresh learning: the loud signal seeds a new baseline.
        const auto out = runSteady(sv, -20.0, 1.0);
        EXPECT_EQ(out.back(), fromDB(-20.0));
    }
}

TEST(SteadyVolume, NonFiniteBufferDoesNotPoisonTheState)
{
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        SteadyVolume sv;
        sv.configure(rate);
        runSteady(sv, -40.0, 10.0);
        runSteady(sv, -20.0, 2.0);
        const double before = sv.currentReductionDB();
        std::vector<float> broken(stereoBufferSamples, fromDB(-20.0));
        broken[7] = bad;
        processFrames(sv, broken);
        EXPECT_EQ(sv.currentReductionDB(), before) << "a block with no level teaches nothing";
        const auto out = runSteady(sv, -20.0, 2.0);
        EXPECT_TRUE(allFinite(out)) << bad;
        EXPECT_GT(sv.currentReductionDB(), 10.0) << bad;
        EXPECT_LT(sv.currentReductionDB(), 18.0) << bad;
    }
}

} // namespace
