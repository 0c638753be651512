// What a renderer runs and skips around the application's chain: the paths
// it leaves untouched, the Loudness Guard, the global listening stage, the
// latency they add, and a chain kept running across new settings.

#include "TapWorker/AppRenderer.hpp"

#include "AppRendererFixture.hpp"
#include "KelmarCore/EQ10Settings.hpp"
#include "KelmarCore/LevelerSettings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <span>
#include <string>
#include <vector>

using namespace tolvan;
using namespace tolvan::testing;

namespace {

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

} // namespace
