// The gain a renderer applies: its law, Auto-Duck's envelope, and the ramp
// that takes it from one level to the next.

#include "TapWorker/AppRenderer.hpp"

#include "AppRendererFixture.hpp"
#include "TestSupport/GainStepSpectrum.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

using namespace tolvan;
using namespace tolvan::testing;

namespace {

// ---- Gain law ---------------------------------------------------------------------------

struct GainCase {
    const char* name;
    std::function<void(TapWorkerState&)> state;
    double target;
};

void PrintTo(const GainCase& c, std::ostream* os) { *os << c.name; }

class RenderGain : public ::testing::TestWithParam<GainCase> {};

// A renderer starts at its target gain, without a fade-in, so the first
// buffer shows the target exactly.
TEST_P(RenderGain, FirstBufferCarriesTheTargetGain)
{
    const GainCase& c = GetParam();
    Worker w(stateOf(app(player), c.state));
    auto buffer = constant(0.5f);
    w.render(buffer);
    const float expected = 0.5f * static_cast<float>(c.target);
    for (std::size_t i = 0; i < buffer.size(); ++i) ASSERT_FLOAT_EQ(buffer[i], expected) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Figures, RenderGain,
    ::testing::Values(
        GainCase{"unity", nullptr, 1.0}, GainCase{"halfVolumeIsAQuarterGain", [](TapWorkerState& s) { s.app.volume = 0.5; }, 0.25},
        GainCase{"zeroVolume", [](TapWorkerState& s) { s.app.volume = 0.0; }, 0.0},
        GainCase{"perDeviceVolumeOfTheDefaultOutput",
                 [](TapWorkerState& s) {
                     s.app.volumePerDevice = {{"dev", 0.6}};
                     s.currentDefaultOutputUID = "dev";
                 },
                 0.36},
        GainCase{"perDeviceVolumeOfTheRedirect",
                 [](TapWorkerState& s) {
                     s.app.volume = 0.9;
                     s.app.redirectUID = "usb";
                     s.app.volumePerDevice = {{"usb", 0.3}, {"dev", 0.6}};
                     s.currentDefaultOutputUID = "dev";
                 },
                 0.09},
        GainCase{"muted", [](TapWorkerState& s) { s.app.muted = true; }, 0.0},
        GainCase{"timedMuteRunning", [](TapWorkerState& s) { s.app.timedMuteUntil = now() + 3600; }, 0.0},
        GainCase{"timedMuteOver", [](TapWorkerState& s) { s.app.timedMuteUntil = now() - 3600; }, 1.0},
        GainCase{"followMeBackground",
                 [](TapWorkerState& s) {
                     s.followMeHero = other;
                     s.followMeBackgroundGain = 0.4;
                 },
                 0.4},
        GainCase{"followMeHero",
                 [](TapWorkerState& s) {
                     s.followMeHero = player;
                     s.followMeBackgroundGain = 0.4;
                 },
                 1.0},
        GainCase{"softMaster", [](TapWorkerState& s) { s.softMasterGain = 0.7; }, 0.7},
        GainCase{"negativeSoftMasterSilences", [](TapWorkerState& s) { s.softMasterGain = -0.5; }, 0.0},
        GainCase{"softMasterAboveUnityIsNotClamped",
                 [](TapWorkerState& s) {
                     s.app.volume = 0.5;
                     s.softMasterGain = 1.5;
                 },
                 0.375},
        GainCase{"manualDuck", [](TapWorkerState& s) { s.manualDuckDB = -6; }, fromDB(-6)},
        GainCase{"positiveManualDuckIgnored", [](TapWorkerState& s) { s.manualDuckDB = 6; }, 1.0},
        GainCase{"manualDuckFullyDown", [](TapWorkerState& s) { s.manualDuckDB = -120; }, 0.0},
        GainCase{"smartAutoDuck",
                 [](TapWorkerState& s) {
                     s.autoDuckApps = {player};
                     s.autoDuckDB = -12;
                 },
                 fromDB(-12)},
        GainCase{"smartAutoDuckOfOthers",
                 [](TapWorkerState& s) {
                     s.autoDuckApps = {other};
                     s.autoDuckDB = -12;
                 },
                 1.0},
        GainCase{"everythingMultiplies",
                 [](TapWorkerState& s) {
                     s.app.volume = 0.5;
                     s.followMeHero = other;
                     s.followMeBackgroundGain = 0.5;
                     s.softMasterGain = 0.5;
                     s.manualDuckDB = -6;
                     s.autoDuckApps = {player};
                     s.autoDuckDB = -6;
                 },
                 0.25 * 0.5 * 0.5 * fromDB(-6) * fromDB(-6)}),
    [](const ::testing::TestParamInfo<GainCase>& info) { return std::string(info.param.name); });

// ---- Auto-Duck -------------------------------------------------------------------------------

// The envelope moves with the cycles' host time: down to the rule's depth in
// 80 ms while its trigger plays, back over the recovery time after.
TEST(RenderAutoDuck, TheEnvelopeFollowsTheTriggerOnTheHostClock)
{
    Worker w(stateOf(app(player), [](TapWorkerState& s) { s.duckRules = {duckRule(-12)}; }));
    auto buffer = constant(1.0f);
    w.render(buffer);
    EXPECT_EQ(buffer.back(), 1.0f);

    w.update([](TapWorkerState& s) { s.activeDuckTriggers = {call}; });
    for (int i = 0; i < 20; ++i) { // 213 ms
        buffer = constant(1.0f);
        w.render(buffer);
    }
    EXPECT_NEAR(buffer.back(), fromDB(-12), 1e-5);

    w.update([](TapWorkerState& s) { s.activeDuckTriggers.clear(); });
    buffer = constant(1.0f);
    w.render(buffer);
    EXPECT_GT(buffer.back(), fromDB(-12) + 0.01);
    EXPECT_LT(buffer.back(), 0.5f) << "300 ms to recover";
    for (int i = 0; i < 40; ++i) {
        buffer = constant(1.0f);
        w.render(buffer);
    }
    EXPECT_NEAR(buffer.back(), 1.0, 1e-5);
}

// Another state with the same rules keeps the running envelope; new rules
// start it afresh.
TEST(RenderAutoDuck, SameRulesKeepTheRunningEnvelope)
{
    Worker w(stateOf(app(player), [](TapWorkerState& s) {
        s.duckRules = {duckRule(-12, 500)};
        s.activeDuckTriggers = {call};
    }));
    auto buffer = constant(1.0f);
    w.render(buffer);
    w.render(buffer = constant(1.0f));
    const float ducked = buffer.back();
    ASSERT_LT(ducked, 0.9f);

    w.update([](TapWorkerState& s) { s.app.volume = 0.9999; }); // a near-unity volume step
    w.render(buffer = constant(1.0f));
    EXPECT_LT(buffer.front(), ducked * 1.0001f) << "no jump back to unity";

    w.update([](TapWorkerState& s) { s.duckRules[0].recoveryMS = 700; });
    w.render(buffer = constant(1.0f));
    EXPECT_GT(buffer.back(), ducked) << "the new envelope starts at unity";
}

// ---- The gain's ramp -------------------------------------------------------------------------

// How far along a 2 ms raised-cosine ramp at 48 kHz (96 frames) the n-th
// frame after a step is.
double rampShare(std::size_t n)
{
    return n >= 96 ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * double(n) / 96.0);
}

// A fader step (x0.25 -> x1 and back) is heard from the next frame and
// reaches its level 2 ms later, whatever the cycle's length: within 0.1 dB
// of it by frame 96 and exactly there from then on, both channels alike.
struct StepCase {
    std::size_t quantum;
    double from;
    double to;
};

class RenderGainStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(RenderGainStep, ReachesItsLevelWithinTwoMilliseconds)
{
    const StepCase& c = GetParam();
    Worker w(stateOf(app(player, [&](AppAudioState& a) { a.volume = c.from; })));
    std::vector<float> buffer = constant(1.0f, 2 * c.quantum);
    w.render(buffer);
    w.update([&](TapWorkerState& s) { s.app.volume = c.to; });

    const double from = c.from * c.from;
    const double target = c.to * c.to;
    std::vector<float> gains;
    while (gains.size() < 480) {
        w.render(buffer = constant(1.0f, 2 * c.quantum));
        for (std::size_t f = 0; f < c.quantum; ++f) {
            ASSERT_EQ(buffer[2 * f + 1], buffer[2 * f]) << "both channels of a frame share one gain";
            gains.push_back(buffer[2 * f]);
        }
    }
    EXPECT_NE(gains[0], static_cast<float>(from)) << "heard from the step's first frame";
    for (std::size_t n = 0; n < 96; ++n)
        ASSERT_NEAR(gains[n], from + (target - from) * rampShare(n + 1), 1e-6) << "frame " << n;
    const double tenthOfADecibel = std::pow(10.0, 0.1 / 20.0);
    EXPECT_LT(gains[95], target * tenthOfADecibel);
    EXPECT_GT(gains[95], target / tenthOfADecibel);
    for (std::size_t n = 95; n < gains.size(); ++n) ASSERT_EQ(gains[n], static_cast<float>(target)) << "frame " << n;
}

INSTANTIATE_TEST_SUITE_P(Steps, RenderGainStep,
    ::testing::Values(StepCase{64, 0.5, 1.0}, StepCase{64, 1.0, 0.5}, StepCase{256, 0.5, 1.0}, StepCase{512, 1.0, 0.5},
                      StepCase{1024, 0.5, 1.0}),
    [](const ::testing::TestParamInfo<StepCase>& info) {
        return std::to_string(info.param.quantum) + (info.param.to > info.param.from ? "Up" : "Down");
    });

// The step's spectrum: a 3 kHz tone through the step x0.25 -> x1 in the
// middle of a 170 ms window adds nothing above -80 dB farther than 1.5 kHz
// from the tone (a level change in 2 ms spreads the tone over about 1 kHz
// either side), where the same step made whole at once (a click) adds
// components at -55 dB and a gain changed in steps once a cycle (zipper
// noise) adds lines at the cycle's rate.
TEST(RenderGainStep, AddsNoComponentOutsideTheTonesBand)
{
    constexpr std::size_t window = 8192;
    constexpr std::size_t quantum = 256;
    const double toneHz = 512 * renderRate / double(window);
    const double bandHz = 1500;
    std::vector<float> tone(window);
    for (std::size_t i = 0; i < window; ++i) tone[i] = static_cast<float>(std::sin(2 * std::numbers::pi * toneHz * double(i) / renderRate));

    Worker w(stateOf(app(player, [](AppAudioState& a) { a.volume = 0.5; })));
    std::vector<float> heard(window);
    std::vector<float> buffer(2 * quantum);
    for (std::size_t start = 0; start < window; start += quantum) {
        if (start == window / 2) w.update([](TapWorkerState& s) { s.app.volume = 1.0; });
        for (std::size_t f = 0; f < quantum; ++f) buffer[2 * f] = buffer[2 * f + 1] = tone[start + f];
        w.render(buffer);
        for (std::size_t f = 0; f < quantum; ++f) heard[start + f] = buffer[2 * f];
    }
    const auto spectrum = stepSpectrum(heard, tone, renderRate, toneHz, bandHz);
    EXPECT_LT(spectrum.worstOutsideBandDB, -80.0) << "at " << spectrum.worstOutsideBandHz << " Hz";

    // What the measure makes of a click and of zipper noise.
    std::vector<float> click = tone;
    for (std::size_t i = 0; i < window / 2; ++i) click[i] *= 0.25f;
    EXPECT_GT(stepSpectrum(click, tone, renderRate, toneHz, bandHz).worstOutsideBandDB, -60.0);
    std::vector<float> zipper = tone;
    for (std::size_t i = 0; i < window; ++i) {
        const double cycles = std::clamp((double(i / quantum) - 15.0) / 3.0, 0.0, 1.0); // three cycles' steps
        zipper[i] *= static_cast<float>(0.25 + 0.75 * cycles);
    }
    EXPECT_GT(stepSpectrum(zipper, tone, renderRate, toneHz, bandHz).worstOutsideBandDB, -70.0);
}

// A mute fades as a fader step does, and goes on across an empty buffer,
// which is no cycle of audio.
TEST(RenderGainStep, MuteFadesAndAnEmptyBufferIsNoCycleOfAudio)
{
    Worker w(stateOf(app(player)));
    auto warm = constant(1.0f);
    w.render(warm);

    w.update([](TapWorkerState& s) { s.app.muted = true; });
    auto faded = constant(1.0f, 2 * 32);
    w.render(faded);
    EXPECT_GT(faded[0], 0.99f); // the fade's first frame
    EXPECT_FLOAT_EQ(faded.back(), static_cast<float>(1.0 - rampShare(32)));

    std::vector<float> empty;
    w.render(empty);
    auto later = constant(1.0f);
    w.render(later);
    EXPECT_FLOAT_EQ(later[0], static_cast<float>(1.0 - rampShare(33))) << "the fade goes on";
    EXPECT_EQ(later.back(), 0.0f);
}

// A step during a ramp starts a new one from the gain reached: no jump.
TEST(RenderGainStep, AStepDuringARampGoesOnFromTheGainReached)
{
    Worker w(stateOf(app(player)));
    auto buffer = constant(1.0f, 2 * 48);
    w.render(buffer);
    w.update([](TapWorkerState& s) { s.app.volume = 0.0; });
    w.render(buffer = constant(1.0f, 2 * 48)); // half way down
    const double reached = 1.0 - rampShare(48);
    ASSERT_FLOAT_EQ(buffer.back(), static_cast<float>(reached));

    w.update([](TapWorkerState& s) { s.app.volume = 1.0; });
    w.render(buffer = constant(1.0f, 2 * 128));
    EXPECT_FLOAT_EQ(buffer[0], static_cast<float>(reached + (1.0 - reached) * rampShare(1)));
    EXPECT_EQ(buffer[2 * 95], 1.0f);
    EXPECT_EQ(buffer.back(), 1.0f);
}

// The Auto-Duck envelope moves with every cycle; its gain follows it frame
// by frame across each buffer, without a step where one buffer meets the
// next.
TEST(RenderGainStep, TheDuckEnvelopeMovesFrameByFrame)
{
    Worker w(stateOf(app(player), [](TapWorkerState& s) {
        s.duckRules = {AutoDuckRule("rule", call, {player}, -12, 300, true)};
    }));
    auto buffer = constant(1.0f, 2 * 256);
    w.render(buffer);
    w.update([](TapWorkerState& s) { s.activeDuckTriggers = {call}; });
    std::vector<float> gains;
    for (int b = 0; b < 4; ++b) {
        w.render(buffer = constant(1.0f, 2 * 256));
        for (std::size_t f = 0; f < 256; ++f) gains.push_back(buffer[2 * f]);
    }
    // 80 ms to cross the depth: this much a frame.
    const double perFrame = (1.0 - fromDB(-12)) / (0.08 * renderRate);
    for (std::size_t n = 1; n < gains.size(); ++n)
        ASSERT_NEAR(gains[n - 1] - gains[n], perFrame, 1e-6) << "frame " << n;
}

// Silence (a Solo that leaves the application out) cuts at once, from the
// first frame of the next buffer, in stereo and in surround; once it ends
// the gain goes on from where it was, without a fade-in.
TEST(RenderGainStep, SilenceCutsAtOnceWhereAMuteFades)
{
    for (const std::size_t channels : {std::size_t{2}, std::size_t{6}}) {
        SCOPED_TRACE(channels);
        Worker w(stateOf(app(player, [](AppAudioState& a) { a.volume = 0.5; })));
        std::vector<float> warm(channels * frames, 1.0f);
        w.render(warm, channels);

        w.update([](TapWorkerState& s) {
            s.app.muted = true;
            s.silenced = true;
        });
        std::vector<float> cut(channels * frames, 1.0f);
        w.render(cut, channels);
        for (std::size_t i = 0; i < cut.size(); ++i) ASSERT_EQ(cut[i], 0.0f) << "sample " << i;

        w.update([](TapWorkerState& s) {
            s.app.muted = false;
            s.silenced = false;
        });
        std::vector<float> back(channels * frames, 1.0f);
        w.render(back, channels);
        EXPECT_NEAR(back[0], 0.25f, 1e-5f);
    }
}

} // namespace
