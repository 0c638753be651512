#include "KelmarCore/NoiseSuppressor.hpp"
#include "SignalBuffers.hpp"
#include "EngineTestValues.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace kelmar;
using namespace enginetest;
using namespace testsignals;

namespace {

struct ConfigCase {
    double amount;
    double thresholdDB;
    double slope;
    double floorDB;
    bool hiss;
    double shelfDB;
};

class NoiseSuppressorConfig : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(NoiseSuppressorConfig, Figures)
{
    const auto& c = GetParam();
    NoiseSuppressor ns;
    ns.configure(NoiseSuppressorSettings(c.amount, true), rate);
    EXPECT_TRUE(ns.isActive());
    EXPECT_DOUBLE_EQ(ns.thresholdDB(), c.thresholdDB);
    EXPECT_DOUBLE_EQ(ns.slope(), c.slope);
    EXPECT_DOUBLE_EQ(ns.floorDB(), c.floorDB);
    EXPECT_EQ(ns.isHissActive(), c.hiss);
    if (!c.hiss) return;
    // The shelf: its gain well above 6 kHz, none at low frequencies.
    EXPECT_NEAR(ns.hissLeft().magnitudeDB(22000.0, rate), c.shelfDB, 0.3);
    EXPECT_NEAR(ns.hissLeft().magnitudeDB(6000.0, rate), c.shelfDB / 2.0, 0.05);
    EXPECT_NEAR(ns.hissLeft().magnitudeDB(100.0, rate), 0.0, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Amounts, NoiseSuppressorConfig,
                         ::testing::Values(ConfigCase{1.0, -30.0, 4.0, -40.0, true, -6.0},
                                           ConfigCase{0.5, -45.0, 2.5, -29.0, false, 0.0},
                                           ConfigCase{0.75, -37.5, 3.25, -34.5, true, -3.0},
                                           ConfigCase{0.25, -52.5, 1.75, -23.5, false, 0.0}));

// Steady (DC) input: the gain settles at the expansion below the threshold,
// limited by the floor. A DC level passes the hiss shelf at unity.
struct GainCase {
    double amount;
    double inputDB;
    double gainDB;
};

class NoiseSuppressorGain : public ::testing::TestWithParam<GainCase> {};

TEST_P(NoiseSuppressorGain, SettlesAtTheExpanderCurve)
{
    const auto& c = GetParam();
    NoiseSuppressor ns;
    ns.configure(NoiseSuppressorSettings(c.amount, true), rate);
    auto signal = constant(96000 * 2, fromDB(c.inputDB));
    inChunks(signal, 1024, [&](std::span<float> b) { processFrames(ns, b); });
    EXPECT_NEAR(dbfs(signal.back()), c.inputDB + c.gainDB, 1e-3);
    EXPECT_NEAR(dbfs(signal[signal.size() - 2]), c.inputDB + c.gainDB, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Figures, NoiseSuppressorGain,
                         ::testing::Values(GainCase{1.0, -40.0, -30.0},  // 10 dB below x 3
                                           GainCase{1.0, -33.0, -9.0},   // 3 dB below x 3
                                           GainCase{1.0, -80.0, -40.0},  // the floor
                                           GainCase{1.0, -20.0, 0.0},    // above the threshold
                                           GainCase{0.5, -50.0, -7.5},   // 5 dB below x 1.5
                                           GainCase{0.5, -90.0, -29.0}));

TEST(NoiseSuppressor, InactiveLeavesBufferBitForBit)
{
    for (const auto& settings :
         {NoiseSuppressorSettings(0.001, true), NoiseSuppressorSettings(1.0, false), NoiseSuppressorSettings::off()}) {
        NoiseSuppressor ns;
        ns.configure(settings, rate);
        EXPECT_FALSE(ns.isActive());
        auto input = noise(1002, 0.001, 8);
        input[4] = std::numeric_limits<float>::quiet_NaN();
        GuardedBuffer buffer(input);
        processFrames(ns, buffer.span());
        EXPECT_TRUE(bitIdentical(buffer.samples(), input));
        EXPECT_TRUE(buffer.guardsIntact());
    }
}

TEST(NoiseSuppressor, ChannelsShareOneEnvelopeFromTheLouderSide)
{
    NoiseSuppressor ns;
    ns.configure(NoiseSuppressorSettings(0.5, true), rate);
    std::vector<float> signal(96000);
    for (std::size_t i = 0; i < signal.size(); i += 2) {
        signal[i] = fromDB(-10.0);
        signal[i + 1] = fromDB(-70.0);
    }
    inChunks(signal, 512, [&](std::span<float> b) { processFrames(ns, b); });
    EXPECT_EQ(signal[signal.size() - 1], fromDB(-70.0)) << "the quiet side follows the loud one";
}

TEST(NoiseSuppressor, ReleaseAndAttackTimes)
{
    // Amount 0.5 (no hiss shelf): threshold -45 dBFS, slope 2.5.
    NoiseSuppressor ns;
    ns.configure(NoiseSuppressorSettings(0.5, true), rate);
    const auto run = [&](double db, std::size_t frames) {
        auto signal = constant(2 * frames, fromDB(db));
        inChunks(signal, 512, [&](std::span<float> b) { processFrames(ns, b); });
        return dbfs(signal.back());
    };
    run(-30.0, 48000);

    // 120 ms release: after 120 ms at -55 the envelope reads -55 + 25/e.
    const double released = -55.0 + 25.0 * std::exp(-1.0);
    EXPECT_NEAR(run(-55.0, 5760), -55.0 - (-45.0 - released) * 1.5, 1e-4);

    // 3 ms attack: after 3 ms at -40 from a settled -70 the envelope reads
    // -40 - 30/e.
    EXPECT_NEAR(run(-70.0, 96000), -70.0 - 29.0, 1e-4) << "the floor";
    const double risen = -40.0 - 30.0 * std::exp(-1.0);
    EXPECT_NEAR(run(-40.0, 144), -40.0 - (-45.0 - risen) * 1.5, 1e-4);
}

TEST(NoiseSuppressor, HissShelfCutsHighFrequenciesOnly)
{
    NoiseSuppressor ns;
    ns.configure(NoiseSuppressorSettings(1.0, true), rate);
    // Loud enough to stay above the threshold, so only the shelf acts.
    const auto rmsRatioDB = [&](double freqHz) {
        auto signal = stereoSine(48000, 0.5, freqHz, rate);
        const auto input = signal;
        inChunks(signal, 512, [&](std::span<float> b) { processFrames(ns, b); });
        double in = 0, out = 0;
        for (std::size_t i = signal.size() / 2; i < signal.size(); ++i) {
            in += double(input[i]) * input[i];
            out += double(signal[i]) * signal[i];
        }
        return 10.0 * std::log10(out / in);
    };
    EXPECT_NEAR(rmsRatioDB(16000.0), ns.hissLeft().magnitudeDB(16000.0, rate), 0.01);
    EXPECT_LT(rmsRatioDB(16000.0), -5.0);
    EXPECT_NEAR(rmsRatioDB(200.0), 0.0, 0.01);
}

TEST(NoiseSuppressor, BufferBoundariesDoNotMatter)
{
    NoiseSuppressor whole, split;
    whole.configure(NoiseSuppressorSettings(0.8, true), rate);
    split.configure(NoiseSuppressorSettings(0.8, true), rate);
    auto a = noise(30000, 0.02, 14);
    auto b = a;
    processFrames(whole, a);
    inChunks(b, 64, [&](std::span<float> s) { processFrames(split, s); });
    EXPECT_TRUE(bitIdentical(a, b));
}

TEST(NoiseSuppressor, NonFiniteSamplesDoNotPoisonTheState)
{
    for (const double amount : {0.5, 1.0}) {
        for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
            NoiseSuppressor ns;
            ns.configure(NoiseSuppressorSettings(amount, true), rate);
            auto broken = constant(1024, fromDB(-50.0));
            broken[10] = bad;
            broken[11] = bad;
            processFrames(ns, broken);
            auto after = constant(96000 * 2, fromDB(-50.0));
            inChunks(after, 1024, [&](std::span<float> b) { processFrames(ns, b); });
            EXPECT_TRUE(allFinite(after)) << amount << " " << bad;
            // 1.0: 20 dB under -30 x 3 hits the -40 dB floor; 0.5: 5 dB under -45 x 1.5.
            const double expected = amount == 1.0 ? -90.0 : -57.5;
            EXPECT_NEAR(dbfs(after.back()), expected, 1e-3) << amount << " " << bad;
        }
    }
}

TEST(NoiseSuppressor, ResetForgetsEnvelopeAndFilterState)
{
    NoiseSuppressor ns;
    ns.configure(NoiseSuppressorSettings(1.0, true), rate);
    auto loud = noise(4096, 0.5, 15);
    processFrames(ns, loud);
    ns.reset();
    EXPECT_EQ(ns.hissLeft().z1, 0.0);
    EXPECT_EQ(ns.hissLeft().z2, 0.0);
    NoiseSuppressor fresh;
    fresh.configure(NoiseSuppressorSettings(1.0, true), rate);
    auto a = noise(2048, 0.1, 16);
    auto b = a;
    processFrames(ns, a);
    processFrames(fresh, b);
    EXPECT_TRUE(bitIdentical(a, b));
}

TEST(NoiseSuppressor, StaysInsideItsBuffer)
{
    NoiseSuppressor ns;
    ns.configure(NoiseSuppressorSettings(0.9, true), rate);
    for (const std::size_t length : {0u, 2u, 6u, 1022u}) {
        GuardedBuffer buffer(noise(length, 0.01, std::uint32_t(length)));
        processFrames(ns, buffer.span());
        EXPECT_TRUE(buffer.guardsIntact()) << length;
    }
}

} // namespace
