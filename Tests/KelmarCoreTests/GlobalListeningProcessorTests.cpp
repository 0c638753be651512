#include "KelmarCore/GlobalListeningProcessor.hpp"
#include "EngineTestValues.hpp"
#include "SignalBuffers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace kelmar;
using namespace enginetest;
using testsignals::asChannels;
using testsignals::processFrames;

namespace {

constexpr std::size_t frames = 512;

// A stereo buffer whose mean square is exactly `dbfs`.
std::vector<float> steady(double dbfs)
{
    const auto a = static_cast<float>(std::pow(10.0, dbfs / 20.0));
    std::vector<float> out(2 * frames);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = (i / 2) % 2 ? -a : a;
    return out;
}

std::vector<float> noiseLike(std::size_t n)
{
    std::vector<float> out(n);
    std::uint32_t x = 12345;
    for (auto& s : out) {
        x = x * 1664525u + 1013904223u;
        s = static_cast<float>(static_cast<int>(x >> 8) % 2000 - 1000) / 1000.0f;
    }
    return out;
}

// The equaliser over stereo samples written frame by frame (see
// asChannels).
void eqFrames(GlobalListeningEQ& eq, std::span<float> frames)
{
    asChannels(frames, [&eq](std::span<float> left, std::span<float> right) {
        float* const channels[2] = {left.data(), right.data()};
        eq.process(channels, left.size());
    });
}

double feed(GlobalListeningBalancer& balancer, double dbfs, double seconds)
{
    const auto buffers = static_cast<int>(seconds * rate / frames);
    for (int i = 0; i < buffers; ++i) {
        auto b = steady(dbfs);
        processFrames(balancer, b);
    }
    return balancer.gain();
}

// ---- equaliser -------------------------------------------------------------

TEST(GlobalListeningEQ, InactiveEqualisersLeaveBuffersBitIdentical)
{
    const auto input = noiseLike(1002);
    const GlobalListeningEQ flat(ListeningEQSettings::flat(), rate, 2);
    EXPECT_TRUE(flat.filters().empty());
    GlobalListeningEQ atZeroRate(ListeningEQSettings({bell(6), bell(-3, 200)}), 0, 2);
    EXPECT_EQ(atZeroRate.filters().size(), 4u);
    for (const auto& f : atZeroRate.filters()) EXPECT_TRUE(f.isIdentity());
    auto buffer = input;
    GlobalListeningEQ copy(flat);
    eqFrames(copy, buffer);
    eqFrames(atZeroRate, buffer);
    EXPECT_EQ(buffer, input);
}

TEST(GlobalListeningEQ, KeepsEachChannelsFilterStateApart)
{
    GlobalListeningEQ eq(ListeningEQSettings({bell(6), bell(0), bell(-4, 300)}), rate, 2);
    ASSERT_EQ(eq.filters().size(), 4u); // the 0 dB band gets none
    std::vector<float> buffer(64, 0.0f);
    for (std::size_t i = 0; i < buffer.size(); i += 2) buffer[i] = i == 0 ? 1.0f : 0.0f; // impulse on the left
    eqFrames(eq, buffer);
    for (std::size_t i = 1; i < buffer.size(); i += 2) EXPECT_EQ(buffer[i], 0.0f);
    EXPECT_NE(eq.filters()[0].z1, 0.0);
    EXPECT_EQ(eq.filters()[1].z1, 0.0);
    EXPECT_EQ(eq.filters()[3].z1, 0.0);
}

TEST(GlobalListeningEQ, MatchesTheDesignedFiltersInBandOrder)
{
    const ListeningEQSettings settings({bell(6), bell(-4, 300)});
    GlobalListeningEQ eq(settings, rate, 1);
    EXPECT_EQ(eq.channelCount(), 1);
    EXPECT_EQ(GlobalListeningEQ(settings, rate, 0).channelCount(), 1);
    auto buffer = noiseLike(300);
    const auto input = buffer;
    float* const channel[1] = {buffer.data()};
    eq.process(channel, buffer.size());
    Biquad a = configuredBiquad(settings.bands[0], rate), b = configuredBiquad(settings.bands[1], rate);
    for (std::size_t i = 0; i < input.size(); ++i)
        EXPECT_EQ(buffer[i], static_cast<float>(b.process(a.process(input[i])))) << i;
}

// ---- balancer --------------------------------------------------------------

struct QuietBalancer {
    const char* name;
    ListeningBalancerSettings settings;
};

class GlobalListeningBalancerOff : public testing::TestWithParam<QuietBalancer> {};

TEST_P(GlobalListeningBalancerOff, LeavesBuffersAndGainAlone)
{
    GlobalListeningBalancer balancer(GetParam().settings, rate);
    auto buffer = steady(-30);
    const auto input = buffer;
    processFrames(balancer, buffer);
    EXPECT_EQ(buffer, input);
    EXPECT_EQ(balancer.gain(), 1.0);
    EXPECT_EQ(balancer.measuredPower(), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, GlobalListeningBalancerOff,
    testing::Values(QuietBalancer{"disabled", ListeningBalancerSettings(false, -20, 100)},
        QuietBalancer{"strengthAtThreshold", ListeningBalancerSettings(true, -20, 0.1)},
        QuietBalancer{"strengthZero", ListeningBalancerSettings(true, -20, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

struct Settling {
    const char* name;
    double inputDBFS, targetDBFS, strength;
    double expectedGainDB;
    double tau;
};

class GlobalListeningBalancerSettles : public testing::TestWithParam<Settling> {};

TEST_P(GlobalListeningBalancerSettles, TowardTheLimitedCorrectionWithItsTimeConstant)
{
    const auto& c = GetParam();
    GlobalListeningBalancer balancer(ListeningBalancerSettings(true, c.targetDBFS, c.strength), rate);
    // Part way in, one buffer covers 1 - e^(-frames / (rate tau)) of the way
    // from the old gain to the gain the level just measured asks for.
    feed(balancer, c.inputDBFS, 0.25);
    const double before = balancer.gain();
    const double after = feed(balancer, c.inputDBFS, frames / rate);
    const double level = 10 * std::log10(balancer.measuredPower());
    const double correction = std::fmax(-18.0, std::fmin(9.0, c.strength * (c.targetDBFS - level) / 100));
    const double asked = std::pow(10.0, correction / 20);
    EXPECT_EQ(asked < before, c.tau < 1.0) << "direction";
    EXPECT_NEAR((asked - after) / (asked - before), std::exp(-(frames / rate) / c.tau), 1e-9);
    EXPECT_NEAR(20 * std::log10(feed(balancer, c.inputDBFS, 30.0)), c.expectedGainDB, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Cases, GlobalListeningBalancerSettles,
    testing::Values(Settling{"halfWayUp", -30, -20, 50, 5, 1.2}, Settling{"down", -6, -20, 100, -14, 0.15},
        Settling{"downToTheLimit", -6, -32, 100, -18, 0.15}, Settling{"upToTheLimit", -40, -12, 100, 9, 1.2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GlobalListeningBalancer, LetsSilenceReturnTowardUnity)
{
    GlobalListeningBalancer balancer(ListeningBalancerSettings(true, -20, 100), rate);
    EXPECT_GT(feed(balancer, -30, 5.0), 2.0);
    EXPECT_NEAR(feed(balancer, -60, 10.0), 1.0, 1e-3);
}

TEST(GlobalListeningBalancer, RampsTheGainAcrossTheBuffer)
{
    GlobalListeningBalancer balancer(ListeningBalancerSettings(true, -12, 100), rate);
    feed(balancer, -30, 0.5);
    const double old = balancer.gain();
    std::vector<float> ones(2 * frames, 0.001f);
    ones[0] = 1.0f;
    processFrames(balancer, ones);
    const double step = (balancer.gain() - old) / static_cast<double>(ones.size());
    EXPECT_FLOAT_EQ(ones[0], static_cast<float>(old + step));
    EXPECT_FLOAT_EQ(ones.back(), static_cast<float>(0.001 * balancer.gain()));
}

// One bad sample must not stop the balancer for good: the level average
// stays what it was and later buffers are balanced as before.
class GlobalListeningBalancerBadSample : public testing::TestWithParam<float> {};

TEST_P(GlobalListeningBalancerBadSample, LeavesTheLevelAverageUsable)
{
    const ListeningBalancerSettings settings(true, -20, 50);
    GlobalListeningBalancer balancer(settings, rate), undisturbed(settings, rate);
    feed(balancer, -30, 1.0);
    feed(undisturbed, -30, 1.0);
    const double powerBefore = balancer.measuredPower();

    auto bad = steady(-30);
    bad[7] = GetParam();
    processFrames(balancer, bad);
    EXPECT_EQ(balancer.measuredPower(), powerBefore);
    EXPECT_TRUE(std::isfinite(balancer.gain()));

    auto next = steady(-30);
    processFrames(balancer, next);
    for (float s : next) ASSERT_TRUE(std::isfinite(s));
    EXPECT_NEAR(20 * std::log10(feed(balancer, -30, 30.0)), 5.0, 0.01);
    EXPECT_NEAR(balancer.gain(), feed(undisturbed, -30, 30.0 + 2 * frames / rate), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Samples, GlobalListeningBalancerBadSample,
    testing::Values(std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity()));

TEST(GlobalListeningBalancer, UsesAtLeast8000HzInItsTimeConstants)
{
    EXPECT_EQ(GlobalListeningBalancer(ListeningBalancerSettings::defaults(), 4000).sampleRate(), 8000);
    EXPECT_EQ(GlobalListeningBalancer(ListeningBalancerSettings::defaults(), 44100).sampleRate(), 44100);
}

// ---- the whole stage -------------------------------------------------------

EffectSlot pluginSlot()
{
    return EffectSlot("au", EffectKind::audioUnit, "", false, {},
        AUComponentKey{0x61756678, 0x6761696E, 0x546C766E, "Gain", "Tolvan"});
}

TEST(GlobalListeningProcessor, HalvesRunWhateverTheSettingsButTheWholeStageChecks)
{
    const GlobalListeningSettings disabled(false, ListeningEQSettings({bell(6)}), {}, {});
    GlobalListeningProcessor processor(disabled, rate);
    auto buffer = noiseLike(512);
    const auto input = buffer;
    asChannels(buffer, [&](std::span<float> l, std::span<float> r) { processor.process(l, r); });
    EXPECT_EQ(buffer, input);
    asChannels(buffer, [&](std::span<float> l, std::span<float> r) { processor.processBeforePlugins(l, r); });
    EXPECT_NE(buffer, input);

    std::vector<float> loud(64, 1.0f);
    asChannels(loud, [&](std::span<float> l, std::span<float> r) { processor.processAfterPlugins(l, r); });
    for (float s : loud) EXPECT_LE(s, OverdriveLimiter::ceilingLinear);
}

TEST(GlobalListeningProcessor, AnActivePluginSlotAloneRunsTheCeiling)
{
    GlobalListeningProcessor processor(GlobalListeningSettings(true, ListeningEQSettings::flat(), {}, {pluginSlot()}), rate);
    std::vector<float> buffer{1.0f, -1.0f, 0.5f, 0.25f};
    asChannels(buffer, [&](std::span<float> l, std::span<float> r) { processor.process(l, r); });
    EXPECT_FLOAT_EQ(buffer[0], static_cast<float>(OverdriveLimiter::ceilingLinear));
    EXPECT_FLOAT_EQ(buffer[1], -static_cast<float>(OverdriveLimiter::ceilingLinear));

    GlobalListeningProcessor nothing(GlobalListeningSettings(true, ListeningEQSettings::flat(), {}, {}), rate);
    std::vector<float> untouched{1.0f, -1.0f};
    asChannels(untouched, [&](std::span<float> l, std::span<float> r) { nothing.process(l, r); });
    EXPECT_EQ(untouched, (std::vector<float>{1.0f, -1.0f}));
}

TEST(GlobalListeningProcessor, NeverExceedsTheCeiling)
{
    GlobalListeningProcessor processor(
        GlobalListeningSettings(true, ListeningEQSettings({bell(12, 100)}), ListeningBalancerSettings(true, -12, 100), {}),
        rate);
    for (int i = 0; i < 50; ++i) {
        auto buffer = noiseLike(2 * frames);
        asChannels(buffer, [&](std::span<float> l, std::span<float> r) { processor.process(l, r); });
        for (float s : buffer) ASSERT_LE(std::fabs(s), static_cast<float>(OverdriveLimiter::ceilingLinear));
    }
}

} // namespace
