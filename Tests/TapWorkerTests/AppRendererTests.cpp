#include "TapWorker/AppRenderer.hpp"

#include "TolvanCoreTests/EngineFixtures.hpp"

#include "KelmarCore/BalancePanSettings.hpp"
#include "KelmarCore/CompressorSettings.hpp"
#include "KelmarCore/EQ10Settings.hpp"
#include "KelmarCore/HeadphoneProfile.hpp"
#include "KelmarCore/LevelerSettings.hpp"
#include "KelmarCore/NoiseSuppressorSettings.hpp"
#include "TestSupport/AllocationCounter.hpp"
#include "TestSupport/GainStepSpectrum.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace tolvan;
using namespace tolvan::testing;

namespace {

const std::string other = "com.example.other";
constexpr double renderRate = 48000.0;
constexpr std::size_t frames = 512;

double fromDB(double db) { return std::pow(10.0, db / 20.0); }

TapWorkerState stateOf(AppAudioState record, std::function<void(TapWorkerState&)> change = {})
{
    TapWorkerState state;
    state.app = std::move(record);
    state.sampleRate = renderRate;
    if (change) change(state);
    return state;
}

// A worker's renderer for one application, its cycles one after the other
// on the host's clock, and the plug-in slots it asked to render.
struct Worker {
    TapWorkerState state;
    std::vector<std::string> hooks;
    // Set: the slots change audio.
    std::function<void(const std::string&, std::span<float> left, std::span<float> right)> plugin;
    AppRenderer renderer;
    double hostTime = 1000.0;
    // The channels of the buffer rendered, one each, as the graph's ports.
    std::vector<std::vector<float>> ports;
    std::vector<float*> pointers;

    explicit Worker(TapWorkerState initial)
        : state(std::move(initial)),
          renderer(state, AppRenderer::PluginHooks{[this](const std::string& slot, std::span<float> left,
                                                       std::span<float> right) {
                                                       hooks.push_back(slot);
                                                       if (plugin) plugin(slot, left, right);
                                                   },
                                                   {}})
    {
        hooks.reserve(64);
    }
    void update(const std::function<void(TapWorkerState&)>& change)
    {
        change(state);
        renderer.apply(state);
    }
    // Renders the frames of `channels` channels written one after another
    // in `buffer`, each channel handed over apart (and written back).
    void render(std::vector<float>& buffer, std::size_t channels = 2)
    {
        const std::size_t n = buffer.size() / channels;
        ports.resize(channels);
        pointers.resize(channels);
        for (std::size_t c = 0; c < channels; ++c) {
            ports[c].resize(n);
            for (std::size_t f = 0; f < n; ++f) ports[c][f] = buffer[f * channels + c];
            pointers[c] = ports[c].data();
        }
        renderer.render(pointers, static_cast<std::int64_t>(n), hostTime += double(n) / renderRate);
        for (std::size_t c = 0; c < channels; ++c)
            for (std::size_t f = 0; f < n; ++f) buffer[f * channels + c] = ports[c][f];
    }
};

std::vector<float> constant(float value, std::size_t samples = 2 * frames)
{
    return std::vector<float>(samples, value);
}

// Values that make a bit-for-bit comparison meaningful.
std::vector<float> programme()
{
    std::vector<float> buffer(2 * frames);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<float>(0.4 * std::sin(0.37 * double(i)));
    return buffer;
}

bool bitIdentical(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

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

AutoDuckRule duckRule(double db, double recoveryMS = 300)
{
    return AutoDuckRule("rule", call, {player}, db, recoveryMS, true);
}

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

// ---- Untouched paths -----------------------------------------------------------------------------

TEST(RenderPassThrough, UnityWithNothingToDoLeavesTheBufferBitForBit)
{
    Worker w(stateOf(app(player)));
    const auto source = programme();
    for (int i = 0; i < 3; ++i) {
        auto buffer = source;
        w.render(buffer);
        EXPECT_TRUE(bitIdentical(buffer, source));
    }
}

// Stage mode lets the application's audio pass as it is, its mute and
// volume included.
TEST(RenderPassThrough, StageModePassesUntouched)
{
    Worker w(stateOf(app(player), [&](TapWorkerState& s) {
        s.app.muted = true;
        s.app.volume = 0.2;
        s.stageMode = true;
    }));
    const auto source = programme();
    auto buffer = source;
    w.render(buffer);
    EXPECT_TRUE(bitIdentical(buffer, source));
}

// Out of stage mode the application's chain starts afresh, and its gain
// starts at its target.
TEST(RenderPassThrough, LeavingStageModeStartsFresh)
{
    Worker w(stateOf(app(player, [](AppAudioState& a) { a.volume = 0.5; }), [](TapWorkerState& s) {
        s.stageMode = true;
    }));
    auto buffer = constant(1.0f);
    w.render(buffer);
    ASSERT_EQ(buffer, constant(1.0f));
    w.update([](TapWorkerState& s) { s.stageMode = false; });
    w.render(buffer = constant(1.0f));
    EXPECT_FLOAT_EQ(buffer.front(), 0.25f) << "no fade from the untouched level";
}

TEST(RenderPassThrough, NeutralChainIsSkippedAndAnActiveOneRuns)
{
    Worker w(stateOf(app(player, [](AppAudioState& a) { a.chain.slots = {pluginSlot("own", true)}; })));
    w.plugin = [](const std::string&, std::span<float> left, std::span<float> right) {
        for (float& s : left) s *= 0.5f;
        for (float& s : right) s *= 0.5f;
    };
    const auto source = programme();
    auto buffer = source;
    w.render(buffer);
    EXPECT_TRUE(bitIdentical(buffer, source));
    EXPECT_TRUE(w.hooks.empty());

    w.update([](TapWorkerState& s) { s.app.chain.slots[0].bypassed = false; });
    buffer = source;
    w.render(buffer);
    EXPECT_EQ(w.hooks, (std::vector<std::string>{"own"}));
    EXPECT_FLOAT_EQ(buffer[1], source[1] * 0.5f);
}

// ---- Loudness Guard ----------------------------------------------------------------------------------

TEST(RenderLoudnessGuard, PullsPeaksToTheCeilingWithoutOverReducing)
{
    Worker w(stateOf(app(player), [](TapWorkerState& s) {
        s.loudnessGuardActive = true;
        s.loudnessGuardCeilingDBFS = -6;
    }));
    const double ceiling = fromDB(-6);

    const double ca = std::exp(-1.0 / (renderRate * 0.0015));
    std::vector<float> out;
    for (int b = 0; b < 4; ++b) {
        auto buffer = constant(2.0f * static_cast<float>(ceiling));
        w.render(buffer);
        out.insert(out.end(), buffer.begin(), buffer.end());
    }
    // The frame's own peak moves the gain before the frame is scaled.
    const double first = 1.0 + (1.0 - ca) * (0.5 - 1.0);
    EXPECT_FLOAT_EQ(out[0], static_cast<float>(2.0 * ceiling * first));
    for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_GE(out[i], ceiling * (1.0 - 1e-6)) << "never pulled below the ceiling, sample " << i;
        if (i >= 2 * 960) {
            ASSERT_LE(out[i], ceiling * (1.0 + 1e-5)) << "held at the ceiling after 20 ms, sample " << i;
        }
    }

    // Quieter audio: the gain recovers with the 150 ms release.
    const double cr = std::exp(-1.0 / (renderRate * 0.15));
    auto quiet = constant(0.1f);
    w.render(quiet);
    const double settled = out.back() / (2.0 * ceiling);
    EXPECT_NEAR(quiet[0], 0.1 * (settled + (1.0 - cr) * (1.0 - settled)), 1e-6);
    EXPECT_LT(quiet.back(), 0.1f);
}

TEST(RenderLoudnessGuard, CeilingAtFullScaleLeavesItIdleAndResetsItsGain)
{
    const auto guard = [](double ceiling, bool on = true) {
        return [=](TapWorkerState& s) {
            s.loudnessGuardActive = on;
            s.loudnessGuardCeilingDBFS = ceiling;
        };
    };
    Worker w(stateOf(app(player), guard(-12)));
    auto loud = constant(1.0f);
    w.render(loud);
    ASSERT_LT(loud.back(), 0.5f);

    w.update(guard(3)); // above full scale: 0 dBFS, the limiter idles
    auto idle = constant(0.5f);
    w.render(idle); // its gain went back to 1 in one step
    EXPECT_EQ(idle, constant(0.5f));

    // Switched back on, it starts from 1 again, not from the old reduction.
    w.update(guard(-3));
    const auto source = programme(); // peaks of 0.4, under -3 dBFS
    auto buffer = source;
    w.render(buffer);
    EXPECT_TRUE(bitIdentical(buffer, source));

    w.update(guard(-3, false));
    buffer = source;
    w.render(buffer);
    EXPECT_TRUE(bitIdentical(buffer, source));
}

// ---- Global listening stage ----------------------------------------------------------------------

kelmar::GlobalListeningSettings listeningWithPlugins()
{
    return kelmar::GlobalListeningSettings(true, {}, {}, {pluginSlot("g1"), pluginSlot("g2")});
}

TEST(RenderGlobalListening, RunsTheGlobalSlotsInOrderBeforeTheChain)
{
    Worker w(stateOf(app(player, [](AppAudioState& a) { a.chain.slots = {pluginSlot("own")}; }),
                     [](TapWorkerState& s) { s.globalListening = listeningWithPlugins(); }));
    auto buffer = constant(0.25f);
    w.render(buffer);
    EXPECT_EQ(w.hooks, (std::vector<std::string>{"g1", "g2", "own"}));

    // A slot the service bypassed (it crashed) leaves at once.
    w.update([](TapWorkerState& s) { s.globalListening.audioUnitSlots[0].bypassed = true; });
    w.hooks.clear();
    w.render(buffer);
    EXPECT_EQ(w.hooks, (std::vector<std::string>{"g2", "own"}));
}

// Whether the stage may process the application the service decided, by
// settings the worker never sees: a music-production application the user
// left unprotected is processed as its state says.
TEST(RenderGlobalListening, RunsWhereverTheServiceSentIt)
{
    for (const std::string& id : {std::string("com.bitwig.BitwigStudio"), player}) {
        Worker w(stateOf(app(id, [](AppAudioState& a) { a.volume = 0.5; }),
                         [](TapWorkerState& s) { s.globalListening = listeningWithPlugins(); }));
        auto buffer = constant(0.25f);
        w.render(buffer);
        EXPECT_EQ(w.hooks, (std::vector<std::string>{"g1", "g2"})) << id;
    }
}

TEST(RenderGlobalListening, SkippedWhereTheSettingsLeaveItOut)
{
    struct Case {
        const char* name;
        std::function<void(TapWorkerState&)> change;
    };
    const std::vector<Case> cases{
        {"disabled", [](TapWorkerState& s) { s.globalListening.enabled = false; }},
        {"neutral", [](TapWorkerState& s) { s.globalListening = kelmar::GlobalListeningSettings(true, {}, {}, {}); }},
        {"weakBalancer",
         [](TapWorkerState& s) { s.globalListening = kelmar::GlobalListeningSettings(true, {}, {true, -20, 0.1}, {}); }},
    };
    for (const Case& c : cases) {
        Worker w(stateOf(app(player), [&](TapWorkerState& s) {
            s.globalListening = listeningWithPlugins();
            c.change(s);
        }));
        const auto source = programme();
        auto buffer = source;
        w.render(buffer);
        EXPECT_TRUE(bitIdentical(buffer, source)) << c.name;
        EXPECT_TRUE(w.hooks.empty()) << c.name;
    }
}

// ---- Latency ---------------------------------------------------------------------------------------

TEST(RenderLatency, AddsTheChainAndTheGlobalPluginsItRuns)
{
    AppRenderer::PluginHooks hooks;
    hooks.latency = [](const std::string& slot) -> std::int64_t {
        if (slot == "own") return 100;
        if (slot == "g1") return 10;
        if (slot == "g2") return 20;
        return 1000; // g3 lies beyond the two-slot limit and must never be asked
    };
    TapWorkerState state = stateOf(app(player, [](AppAudioState& a) { a.chain.slots = {pluginSlot("own")}; }));
    state.globalListening =
        kelmar::GlobalListeningSettings(true, {}, {}, {pluginSlot("g1"), pluginSlot("g2"), pluginSlot("g3")});
    AppRenderer renderer(state, hooks);
    EXPECT_EQ(renderer.latencySamples(), 100 + 10 + 20);

    state.globalListening.audioUnitSlots[1].bypassed = true;
    renderer.apply(state);
    EXPECT_EQ(renderer.latencySamples(), 100 + 10);

    state.stageMode = true; // nothing runs
    renderer.apply(state);
    EXPECT_EQ(renderer.latencySamples(), 0);
}

// ---- The chain in place ---------------------------------------------------------------------------

// The leveller delays audio by its look-ahead, so a chain kept in place
// still carries the end of the previous buffer and a rebuilt one does not.
TEST(RenderChainLifecycle, UnchangedSettingsKeepTheRunningChain)
{
    const kelmar::LevelerSettings leveller(1.0, true);
    Worker w(stateOf(app(player, [&](AppAudioState& a) {
        a.chain.slots = {
            kelmar::EffectSlot("lev", kelmar::EffectKind::magicBoost, "", false, document(leveller.toJSON()))};
    })));
    const std::int64_t lookahead = w.renderer.latencySamples();
    ASSERT_GT(lookahead, 0);
    ASSERT_LT(lookahead, std::int64_t(2 * frames));

    const auto tailAfterChange = [&](std::function<void(TapWorkerState&)> change) {
        auto loud = constant(0.3f);
        w.render(loud);
        w.update(change);
        double energy = 0;
        auto silent = constant(0.0f);
        w.render(silent);
        for (float s : silent) energy += double(s) * double(s);
        return energy;
    };
    EXPECT_GT(tailAfterChange([](TapWorkerState&) {}), 0.0);
    EXPECT_GT(tailAfterChange([](TapWorkerState& s) { s.app.volume = 0.9; }), 0.0);
    // Any slot change builds a new chain.
    EXPECT_EQ(tailAfterChange([](TapWorkerState& s) { s.app.chain.slots.push_back(pluginSlot("x", true)); }), 0.0);
    EXPECT_EQ(tailAfterChange([](TapWorkerState& s) { s.app.chain.overdrive = kelmar::OverdriveSettings(1.0005); }),
              0.0);
}

// An equaliser edit retunes the running filters: a 1 kHz sine through a
// boosted 1 kHz band goes on smoothly when the boost changes, where filters
// restarted from cleared states would jump by about half the tone's level.
TEST(RenderChainLifecycle, AnEqualiserBandChangeOnARunningSineLeavesNoStep)
{
    const auto withBand = [](double gainDB) {
        std::vector<double> bands(10, 0.0);
        bands[5] = gainDB; // 1 kHz
        return document(kelmar::EQ10Settings(bands, 0, true).toJSON());
    };
    Worker w(stateOf(app(player, [&](AppAudioState& a) {
        a.chain.slots = {kelmar::EffectSlot("eq", kelmar::EffectKind::eq10, "", false, withBand(6))};
    })));
    std::size_t n = 0;
    double previous = 0, beforePrevious = 0;
    // The largest second difference of the left channel over `buffers` buffers.
    const auto run = [&](int buffers) {
        double largest = 0;
        for (int b = 0; b < buffers; ++b) {
            std::vector<float> buffer(2 * frames);
            for (std::size_t i = 0; i < frames; ++i, ++n)
                buffer[2 * i] = buffer[2 * i + 1] = static_cast<float>(0.25 * std::sin(2 * M_PI * 1000 * n / renderRate));
            w.render(buffer);
            for (std::size_t i = 0; i < frames; ++i) {
                const double sample = buffer[2 * i];
                if (n > 2 * frames) largest = std::max(largest, std::abs(sample - 2 * previous + beforePrevious));
                beforePrevious = previous;
                previous = sample;
            }
        }
        return largest;
    };
    const double steady = run(20);
    ASSERT_GT(steady, 0.0);
    w.update([&](TapWorkerState& s) { s.app.chain.slots[0].settingsJSON = withBand(2); });
    EXPECT_LT(run(4), 3 * steady);
}

// ---- Real time ----------------------------------------------------------------------------------------

// An application with every stage at work: global listening with its
// equaliser, balancer and plug-in slot, an active chain, Steady Volume, a
// gain below unity, Auto-Duck and the Loudness Guard.
TapWorkerState busyState()
{
    return stateOf(app(player,
                       [](AppAudioState& a) {
                           a.volume = 0.7;
                           a.steadyVolume = true;
                           a.chain.slots = {
                               kelmar::EffectSlot("eq", kelmar::EffectKind::eq10, "", false,
                                                  document(kelmar::EQ10Settings({6, 0, 0, 0, 0, 0, 0, 0, 0, 3}, 0, true)
                                                               .toJSON())),
                               kelmar::EffectSlot("comp", kelmar::EffectKind::compressor, "", false,
                                                  document(kelmar::CompressorSettings(
                                                               0.8, kelmar::CompressorVoicing::music, true)
                                                               .toJSON())),
                               pluginSlot("own")};
                       }),
                   [](TapWorkerState& s) {
                       auto eq = kelmar::ListeningEQSettings::flat();
                       eq.bands[2].gainDB = 4;
                       s.globalListening =
                           kelmar::GlobalListeningSettings(true, eq, {true, -20, 80}, {pluginSlot("g1")});
                       s.duckRules = {duckRule(-12)};
                       s.activeDuckTriggers = {call};
                       s.loudnessGuardActive = true;
                       s.loudnessGuardCeilingDBFS = -12;
                       s.softMasterGain = 0.9;
                   });
}

// Once warm, a buffer neither allocates nor frees, whatever it runs; and a
// chain, listening stage or plug-in list a new state replaces while a buffer
// still uses it is freed later, off the audio thread.
TEST(RenderRealTime, AllocatesAndFreesNothingOnceWarmEvenWhenItsProcessorsAreReplaced)
{
    ASSERT_TRUE(test::AllocationCounter::replacesGlobalOperators());
    Worker w(busyState());
    const auto quiet = programme();
    std::vector<float> buffer;
    const auto cycle = [&] {
        buffer = quiet;
        w.render(buffer);
    };
    cycle(); // warm-up
    ASSERT_EQ(w.hooks, (std::vector<std::string>{"g1", "own"})) << "every stage ran";

    // Counted into plain numbers: a failing expectation allocates.
    std::size_t allocations = 0;
    std::size_t deallocations = 0;
    const auto countedCycles = [&](int count) {
        test::AllocationCounter counter;
        for (int i = 0; i < count; ++i) cycle();
        allocations = counter.allocations();
        deallocations = counter.deallocations();
    };
    countedCycles(20);
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(deallocations, 0u);

    // Inside the buffer, between the global slot and the chain, a control
    // thread applies states that replace the chain, the listening stage
    // and the plug-in list, twice, so the program the buffer started with
    // is retired; the buffer waits for it (spinning, which allocates
    // nothing) and runs on with what it started with.
    std::atomic<int> stage{0}; // 1: replace now, 2: replaced
    std::thread control([&] {
        while (stage.load() != 1) std::this_thread::yield();
        TapWorkerState next = w.state;
        next.app.chain.slots.pop_back();
        next.globalListening = kelmar::GlobalListeningSettings(true, next.globalListening.equalizer, {true, -18, 50},
                                                               {pluginSlot("g2")});
        w.renderer.apply(next);
        next.app.volume = 0.5;
        w.renderer.apply(next);
        w.state = next;
        stage.store(2);
    });
    w.plugin = [&](const std::string& slot, std::span<float>, std::span<float>) {
        if (slot != "g1" || stage.load() != 0) return;
        stage.store(1);
        while (stage.load() != 2) std::this_thread::yield();
    };
    w.hooks.clear();
    countedCycles(1);
    control.join();
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(deallocations, 0u) << "the replaced processors outlived the buffer on the audio thread";
    EXPECT_EQ(w.hooks, (std::vector<std::string>{"g1", "own"})) << "the buffer kept the chain it started with";
    w.hooks.clear();
    cycle();
    EXPECT_EQ(w.hooks, (std::vector<std::string>{"g2"}));
}

// The audio thread renders while another thread keeps applying states
// that change the volume, the chain, Steady Volume, stage mode, the guard
// and the triggers: every buffer stays finite, and the audio thread never
// allocates or frees. (Run under the sanitisers to check the hand-off.)
TEST(RenderRealTime, RenderingWhileStatesChangeStaysFiniteAndAllocationFree)
{
    ASSERT_TRUE(test::AllocationCounter::replacesGlobalOperators());
    TapWorkerState initial = busyState();
    AppRenderer renderer(initial, {});
    std::atomic<bool> done{false};
    std::atomic<int> nonFinite{0};
    std::size_t audioAllocations = 0;
    std::size_t audioDeallocations = 0;
    std::thread audio([&] {
        auto left = constant(0.5f, frames), right = left;
        float* const channels[2] = {left.data(), right.data()};
        double hostTime = 1.0;
        renderer.render(channels, frames, hostTime += 0.01); // warm-up
        test::AllocationCounter counter;
        while (!done.load()) {
            renderer.render(channels, frames, hostTime += 0.01);
            for (const auto* channel : {&left, &right})
                for (float s : *channel)
                    if (!std::isfinite(s)) nonFinite.fetch_add(1);
            std::fill(left.begin(), left.end(), 0.5f);
            std::fill(right.begin(), right.end(), 0.5f);
        }
        audioAllocations = counter.allocations();
        audioDeallocations = counter.deallocations();
    });
    for (int i = 0; i < 300; ++i) {
        TapWorkerState next = initial;
        next.app.volume = (i % 10) / 10.0;
        next.app.chain.slots[2].bypassed = i % 3 == 0;
        next.app.steadyVolume = i % 4 == 0;
        next.stageMode = i % 17 == 0;
        next.loudnessGuardActive = i % 2 == 0;
        if (i % 7 == 0) next.activeDuckTriggers.clear();
        renderer.apply(next);
    }
    done.store(true);
    audio.join();
    EXPECT_EQ(nonFinite.load(), 0);
    EXPECT_EQ(audioAllocations, 0u);
    EXPECT_EQ(audioDeallocations, 0u);
}

// A block of planar channels, `frames` samples each, and the pointers a
// renderer is handed.
struct Block {
    Block(std::size_t channels, std::size_t frames) : ports(channels, std::vector<float>(frames))
    {
        for (auto& port : ports) pointers.push_back(port.data());
    }
    std::span<float* const> channels() const { return pointers; }

    std::vector<std::vector<float>> ports;
    std::vector<float*> pointers;
};

// A surround buffer's front pair goes through every stage exactly as a
// stereo buffer does; its other channels keep in step with it (held back by
// the chain's latency) and take the same gain; and none of it allocates.
TEST(RenderSurround, TheFrontPairIsRenderedAsStereoAndTheOtherChannelsKeepInStep)
{
    ASSERT_TRUE(test::AllocationCounter::replacesGlobalOperators());
    const TapWorkerState state = stateOf(app(player, [](AppAudioState& a) {
        a.volume = 0.8;
        a.chain.slots = {
            kelmar::EffectSlot("leveler", kelmar::EffectKind::magicBoost, "", false,
                               document(kelmar::LevelerSettings(0.5, true).toJSON())),
            kelmar::EffectSlot("eq", kelmar::EffectKind::eq10, "", false,
                               document(kelmar::EQ10Settings({6, 0, 0, 0, 0, 0, 0, 0, 0, 3}, 0, true).toJSON())),
            pluginSlot("own")};
    }));
    const AppRenderer::PluginHooks hooks{[](const std::string&, std::span<float> left, std::span<float> right) {
                                             for (float& sample : left) sample *= 0.9f;
                                             for (float& sample : right) sample *= 0.9f;
                                         },
                                         {}};
    AppRenderer stereo(state, hooks);
    AppRenderer surround(state, hooks);
    const auto latency = static_cast<std::size_t>(surround.latencySamples());
    ASSERT_GT(latency, 0u);
    constexpr std::size_t channels = 6;
    const auto further = [](std::size_t i, std::size_t c) {
        return static_cast<float>(0.1 * double(c) * std::sin(0.013 * double(c) * double(i)));
    };
    const double gain = 0.8 * 0.8; // the fader's square law
    Block fronts(2, frames), six(channels, frames);
    std::size_t allocations = 0;
    double hostTime = 1000.0;
    for (std::size_t b = 0; b < 8; ++b) {
        for (std::size_t f = 0; f < frames; ++f) {
            const double i = double(b * frames + f);
            fronts.ports[0][f] = six.ports[0][f] = static_cast<float>(0.4 * std::sin(0.037 * i));
            fronts.ports[1][f] = six.ports[1][f] = static_cast<float>(0.3 * std::sin(0.021 * i));
            for (std::size_t c = 2; c < channels; ++c) six.ports[c][f] = further(b * frames + f, c);
        }
        hostTime += double(frames) / renderRate;
        stereo.render(fronts.channels(), frames, hostTime);
        {
            test::AllocationCounter counter;
            surround.render(six.channels(), frames, hostTime);
            allocations += counter.allocations() + counter.deallocations();
        }
        for (std::size_t f = 0; f < frames; ++f) {
            ASSERT_EQ(six.ports[0][f], fronts.ports[0][f]) << "buffer " << b << ", frame " << f;
            ASSERT_EQ(six.ports[1][f], fronts.ports[1][f]) << "buffer " << b << ", frame " << f;
            const std::size_t i = b * frames + f;
            for (std::size_t c = 2; c < channels; ++c)
                ASSERT_NEAR(six.ports[c][f], i < latency ? 0.0 : gain * further(i - latency, c), 1e-6)
                    << "channel " << c << ", sample " << i;
        }
    }
    EXPECT_EQ(allocations, 0u);
}

// ---- Every program, stereo and surround --------------------------------------------------------

// Each program renders a stereo buffer, and a surround buffer's front pair
// the same way, bit for bit, buffer after buffer, through a fader ramp (but
// where the Loudness Guard, which follows every channel's peak, turns down
// them all), and allocates nothing: the stages run on the channels where
// they are.
struct ProgramCase {
    const char* name;
    std::function<void(TapWorkerState&)> state;
    std::size_t bufferFrames = frames;
    std::size_t buffers = 6;
    // Quiet input gives the leveller something to lift.
    double inputLevel = 1.0;
    // The Loudness Guard reduces every channel by the loudest one's peak.
    bool guardsEveryChannel = false;
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

class RenderProgram : public ::testing::TestWithParam<ProgramCase> {};

kelmar::EffectSlot settingsSlot(const char* id, kelmar::EffectKind kind, const nlohmann::json& settings)
{
    return kelmar::EffectSlot(id, kind, "", false, document(settings));
}

kelmar::EffectSlot shapedEqualiser()
{
    return settingsSlot("eq", kelmar::EffectKind::eq10, kelmar::EQ10Settings({6, -3, 2, 0, -4, 1, 3, -2, 5, 1}, -1, true).toJSON());
}

kelmar::EffectSlot headphoneCorrection()
{
    kelmar::HeadphoneProfile profile;
    profile.id = "hp";
    profile.name = "Headphones";
    profile.preampDB = -2;
    profile.filters = {{kelmar::ParametricFilter::Kind::lowShelf, 105, 4, 0.7},
        {kelmar::ParametricFilter::Kind::peaking, 3000, -3, 2}};
    return settingsSlot("hp", kelmar::EffectKind::headphoneEQ, profile.toJSON());
}

// Global listening that changes what it is given: a louder low end and a
// cut above, the balancer pulling toward -20 dBFS and, on hot input, the
// ceiling at work.
kelmar::GlobalListeningSettings hotListening(std::vector<kelmar::EffectSlot> plugins)
{
    auto eq = kelmar::ListeningEQSettings::flat();
    eq.bands[1].gainDB = 6;
    eq.bands[6].gainDB = -4;
    return kelmar::GlobalListeningSettings(true, eq, {true, -20, 80}, std::move(plugins));
}

TEST_P(RenderProgram, RendersTheFrontPairOfSurroundAsStereoWithoutAllocating)
{
    ASSERT_TRUE(test::AllocationCounter::replacesGlobalOperators());
    const ProgramCase& c = GetParam();
    const TapWorkerState state = stateOf(app(player, [](AppAudioState& a) { a.volume = 0.6; }), c.state);
    // A hosted plug-in that treats every channel and frame its own way.
    const auto plugin = [](float& sample, std::size_t channel, std::size_t frame) {
        sample = sample * (channel == 0 ? 0.7f : -0.4f) + static_cast<float>(frame % 7) * 0.001f;
    };
    AppRenderer::PluginHooks hooks;
    hooks.render = [&](const std::string&, std::span<float> left, std::span<float> right) {
        for (std::size_t f = 0; f < left.size(); ++f) {
            plugin(left[f], 0, f);
            plugin(right[f], 1, f);
        }
    };
    hooks.latency = [](const std::string&) -> std::int64_t { return 3; };
    AppRenderer stereo(state, hooks);
    AppRenderer surround(state, hooks);

    constexpr std::size_t channels = 6;
    const std::size_t frames = c.bufferFrames;
    Block two(2, frames), six(channels, frames);
    double hostTime = 1000.0;
    std::size_t allocations = 0;
    for (std::size_t b = 0; b < c.buffers; ++b) {
        if (b == 2) { // a fader move: the gain ramps over the next buffers
            TapWorkerState moved = state;
            moved.app.volume = 0.95;
            stereo.apply(moved);
            surround.apply(moved);
        }
        for (std::size_t f = 0; f < frames; ++f)
            for (std::size_t ch = 0; ch < channels; ++ch) {
                const double i = double(b * frames + f);
                six.ports[ch][f]
                    = static_cast<float>(c.inputLevel * (0.5 + 0.1 * double(ch)) * std::sin((0.013 + 0.007 * double(ch)) * i));
                if (ch < 2) two.ports[ch][f] = six.ports[ch][f];
            }
        hostTime += double(frames) / renderRate;
        {
            test::AllocationCounter counter;
            stereo.render(two.channels(), static_cast<std::int64_t>(frames), hostTime);
            surround.render(six.channels(), static_cast<std::int64_t>(frames), hostTime);
            allocations += counter.allocations() + counter.deallocations();
        }
        for (std::size_t f = 0; f < frames && !c.guardsEveryChannel; ++f)
            for (std::size_t ch = 0; ch < 2; ++ch)
                ASSERT_EQ(six.ports[ch][f], two.ports[ch][f]) << "buffer " << b << ", frame " << f << ", channel " << ch;
        for (const auto& port : six.ports)
            for (float sample : port) ASSERT_TRUE(std::isfinite(sample));
    }
    EXPECT_EQ(allocations, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, RenderProgram,
    ::testing::Values(
        ProgramCase{"nothingButTheFader", nullptr},
        ProgramCase{"equaliserHeadphonesAndBalance",
            [](TapWorkerState& s) {
                s.app.chain.slots = {shapedEqualiser(), headphoneCorrection(),
                    settingsSlot("balance", kelmar::EffectKind::balancePan, kelmar::BalancePanSettings(-0.4, true).toJSON())};
            }},
        ProgramCase{"hostedPlugin", [](TapWorkerState& s) { s.app.chain.slots = {shapedEqualiser(), pluginSlot("own")}; }},
        ProgramCase{"loudnessGuard",
            [](TapWorkerState& s) {
                s.app.chain.slots = {shapedEqualiser()};
                s.loudnessGuardActive = true;
                s.loudnessGuardCeilingDBFS = -9;
            },
            frames, 6, 1.0, true},
        ProgramCase{"compressor",
            [](TapWorkerState& s) {
                s.app.chain.slots = {shapedEqualiser(),
                    settingsSlot("comp", kelmar::EffectKind::compressor,
                        kelmar::CompressorSettings(0.8, kelmar::CompressorVoicing::voice, true).toJSON())};
            }},
        ProgramCase{"compressorAndLevellerOverLongBuffers",
            [](TapWorkerState& s) {
                s.app.chain.slots = {settingsSlot("comp", kelmar::EffectKind::compressor,
                                         kelmar::CompressorSettings(0.6, kelmar::CompressorVoicing::podcast, true).toJSON()),
                    settingsSlot("lev", kelmar::EffectKind::magicBoost, kelmar::LevelerSettings(0.9, true).toJSON())};
            },
            1500, 16, 0.05},
        ProgramCase{"noiseSuppressorWithItsHissShelf",
            [](TapWorkerState& s) {
                s.app.chain.slots = {settingsSlot("ns", kelmar::EffectKind::noiseSuppressor,
                    kelmar::NoiseSuppressorSettings(0.9, true).toJSON())};
            }},
        ProgramCase{"boost",
            [](TapWorkerState& s) {
                s.app.chain.slots = {shapedEqualiser()};
                s.app.chain.overdrive.multiplier = 1.8;
            }},
        ProgramCase{"steadyVolume", [](TapWorkerState& s) { s.app.steadyVolume = true; }},
        ProgramCase{"globalListeningEqualiserBalancerAndCeiling",
            [](TapWorkerState& s) { s.globalListening = hotListening({}); }, frames, 6, 1.6},
        ProgramCase{"globalListeningWithItsPluginsBeforeAHostedPlugin",
            [](TapWorkerState& s) {
                s.globalListening = hotListening({pluginSlot("g1"), pluginSlot("g2")});
                s.app.chain.slots = {shapedEqualiser(), pluginSlot("own")};
            }},
        ProgramCase{"globalListeningAndSteadyVolumeOverLongBuffers",
            [](TapWorkerState& s) {
                s.globalListening = hotListening({pluginSlot("g1")});
                s.app.steadyVolume = true;
            },
            2500, 8, 1.6},
        ProgramCase{"theLevellerAndSteadyVolumeOverLongBuffers",
            [](TapWorkerState& s) {
                s.app.chain.slots = {settingsSlot("lev", kelmar::EffectKind::magicBoost, kelmar::LevelerSettings(0.7, true).toJSON())};
                s.app.steadyVolume = true;
            },
            2500, 12, 0.05},
        ProgramCase{"muted", [](TapWorkerState& s) { s.app.muted = true; }},
        ProgramCase{"silenced",
            [](TapWorkerState& s) {
                s.app.chain.slots = {settingsSlot("comp", kelmar::EffectKind::compressor,
                    kelmar::CompressorSettings(0.8, kelmar::CompressorVoicing::voice, true).toJSON())};
                s.silenced = true;
            }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
