#include "KelmarCore/Audio.hpp"
#include "KelmarCore/LevelMeter.hpp"
#include "SignalBuffers.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace kelmar;
using namespace testsignals;

namespace {

struct ConversionCase {
    double in;
    double expected;
};

class LinearFromDB : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(LinearFromDB, Converts)
{
    const auto& c = GetParam();
    if (c.expected == 0.0) {
        EXPECT_EQ(Audio::linear(c.in), 0.0) << c.in << " dB must be exact silence";
    } else {
        EXPECT_NEAR(Audio::linear(c.in), c.expected, c.expected * 1e-12) << c.in;
    }
}

INSTANTIATE_TEST_SUITE_P(Audio, LinearFromDB,
                         ::testing::Values(ConversionCase{0.0, 1.0}, ConversionCase{-6.0, 0.5011872336272722},
                                           ConversionCase{20.0, 10.0}, ConversionCase{-0.3, 0.9660508789898133},
                                           ConversionCase{-119.9, 1.0115794542598985e-06},
                                           ConversionCase{-120.0, 0.0}, ConversionCase{-500.0, 0.0},
                                           ConversionCase{-std::numeric_limits<double>::infinity(), 0.0}));

class DBFromLinear : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(DBFromLinear, Converts)
{
    const auto& c = GetParam();
    EXPECT_NEAR(Audio::db(c.in), c.expected, 1e-9) << c.in;
}

INSTANTIATE_TEST_SUITE_P(Audio, DBFromLinear,
                         ::testing::Values(ConversionCase{1.0, 0.0}, ConversionCase{0.0, -120.0},
                                           ConversionCase{-1.0, -120.0}, ConversionCase{1e-9, -180.0},
                                           ConversionCase{10.0, 20.0}, ConversionCase{0.5, -6.020599913279624}));

// The meter over stereo samples written frame by frame, handed over as two
// channels.
void meterFrames(LevelMeter& meter, std::span<const float> frames)
{
    const std::size_t n = frames.size() / 2;
    std::vector<float> left(n), right(n);
    for (std::size_t f = 0; f < n; ++f) {
        left[f] = frames[2 * f];
        right[f] = frames[2 * f + 1];
    }
    const float* const channels[2] = {left.data(), right.data()};
    meter.process(channels, n);
}

TEST(LevelMeter, StartsAtZero)
{
    LevelMeter meter(0.6f, 0.08f);
    EXPECT_EQ(meter.rms(), 0.0f);
    EXPECT_EQ(meter.peak(), 0.0f);
    EXPECT_EQ(meter.normalized(), 0.0f);
}

TEST(LevelMeter, SquareWaveThenSilence)
{
    LevelMeter meter(0.6f, 0.08f);
    std::vector<float> square(512);
    for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 2) % 2 ? -1.0f : 1.0f;

    meterFrames(meter, square);
    EXPECT_FLOAT_EQ(meter.rms(), 0.6f);
    EXPECT_EQ(meter.peak(), 1.0f);
    EXPECT_EQ(meter.normalized(), 1.0f) << "0.6 x 3 is limited to 1";

    const std::vector<float> silence(512, 0.0f);
    meterFrames(meter, silence);
    EXPECT_FLOAT_EQ(meter.rms(), 0.6f * 0.92f);
    EXPECT_FLOAT_EQ(meter.peak(), 0.92f);
}

TEST(LevelMeter, EmptyBufferOnlyDecaysThePeak)
{
    LevelMeter meter(0.5f, 0.25f);
    const std::vector<float> block(8, 0.5f);
    meterFrames(meter, block);
    const float rms = meter.rms();
    meter.process({}, 0);
    EXPECT_EQ(meter.rms(), rms);
    EXPECT_FLOAT_EQ(meter.peak(), 0.5f * 0.75f);
}

TEST(LevelMeter, EqualPeakDoesNotRefresh)
{
    LevelMeter meter(1.0f, 0.5f);
    const std::vector<float> block{0.5f, -0.5f};
    meterFrames(meter, block);
    EXPECT_EQ(meter.peak(), 0.5f);
    const std::vector<float> lower{0.25f, 0.0f};
    meterFrames(meter, lower);
    EXPECT_EQ(meter.peak(), 0.25f) << "0.25 equals the decayed peak and leaves it decaying";
    meterFrames(meter, lower);
    EXPECT_EQ(meter.peak(), 0.125f);
}

TEST(LevelMeter, RisesWithAttackFallsWithRelease)
{
    LevelMeter meter(0.5f, 0.1f);
    const std::vector<float> loud(64, 0.8f);
    meterFrames(meter, loud);
    EXPECT_FLOAT_EQ(meter.rms(), 0.4f);
    const std::vector<float> quiet(64, 0.2f);
    meterFrames(meter, quiet);
    EXPECT_FLOAT_EQ(meter.rms(), 0.4f + 0.1f * (0.2f - 0.4f));
}

TEST(LevelMeter, DoesNotChangeTheBuffer)
{
    LevelMeter meter(0.6f, 0.08f);
    const auto before = noise(333, 0.9, 7);
    GuardedBuffer left(before), right(before);
    const float* const channels[2] = {left.begin(), right.begin()};
    meter.process(channels, before.size());
    EXPECT_TRUE(bitIdentical(left.samples(), before));
    EXPECT_TRUE(bitIdentical(right.samples(), before));
    EXPECT_TRUE(left.guardsIntact() && right.guardsIntact());
}

TEST(LevelMeter, NonFiniteSamplesDoNotStickInTheLevels)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float huge = std::numeric_limits<float>::max();
    for (const float bad : {nan, inf, -inf, huge}) {
        LevelMeter meter(0.6f, 0.08f);
        std::vector<float> block(64, 0.5f);
        block[10] = bad;
        meterFrames(meter, block);
        EXPECT_TRUE(std::isfinite(meter.rms())) << bad;
        EXPECT_TRUE(std::isfinite(meter.peak())) << bad;

        const std::vector<float> silence(64, 0.0f);
        for (int i = 0; i < 2000; ++i) meterFrames(meter, silence);
        EXPECT_LT(meter.rms(), 1e-6f) << bad;
        EXPECT_LT(meter.peak(), 1e-6f) << bad;
    }
}

} // namespace
