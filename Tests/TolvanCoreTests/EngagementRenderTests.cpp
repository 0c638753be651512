#include "EngineFixtures.hpp"

#include "KelmarCore/CompressorSettings.hpp"
#include "KelmarCore/EQ10Settings.hpp"
#include "KelmarCore/LevelerSettings.hpp"
#include "TestSupport/AllocationCounter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace tolvan;
using namespace tolvan::testing;

namespace {

const std::string player = "com.example.player";
const std::string other = "com.example.other";
const std::string call = "com.example.call";
constexpr double rate = 48000.0;
constexpr std::size_t frames = 512;

double fromDB(double db) { return std::pow(10.0, db / 20.0); }

// An engine as a tap worker builds it: the application's record, forced
// engagement, placeholder taps, reconciles inline.
struct Worker {
    std::shared_ptr<FakeTaps> taps = std::make_shared<FakeTaps>();
    std::shared_ptr<EngagementEngine> engine;

    explicit Worker(AppAudioState record, std::function<void(TolvanConfig&)> change = {})
    {
        TolvanConfig config = configWith({record});
        if (change) change(config);
        engine = EngagementEngine::create(config, taps, AutoDirectList{}, rate, true);
        engine->setForceEngaged({record.id}, {});
    }
    void update(std::function<void(AppAudioState&)> change)
    {
        AppAudioState record = *engine->config().app(player);
        change(record);
        engine->updateApp(record);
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
    std::function<void(AppAudioState&)> record;
    std::function<void(EngagementEngine&)> inputs;
    double target;
};

void PrintTo(const GainCase& c, std::ostream* os) { *os << c.name; }

class RenderGain : public ::testing::TestWithParam<GainCase> {};

// A newly tapped application starts at its target gain, without a fade-in,
// so the first buffer shows the target exactly.
TEST_P(RenderGain, FirstBufferCarriesTheTargetGain)
{
    const GainCase& c = GetParam();
    AutoDuckRule rule;
    rule.id = "R";
    rule.triggerBundleID = call;
    rule.duckedBundleIDs = {player};
    rule.duckDB = -12;
    Worker w(app(player, c.record), [&](TolvanConfig& config) { config.duckRules = {rule}; });
    if (c.inputs) c.inputs(*w.engine);

    auto buffer = constant(0.5f);
    const bool changed = w.engine->render(player, buffer);
    const float expected = 0.5f * static_cast<float>(c.target);
    for (std::size_t i = 0; i < buffer.size(); ++i) ASSERT_FLOAT_EQ(buffer[i], expected) << "sample " << i;
    EXPECT_EQ(changed, c.target != 1.0);
}

void none(AppAudioState&) {}

INSTANTIATE_TEST_SUITE_P(
    Figures, RenderGain,
    ::testing::Values(
        GainCase{"unity", none, nullptr, 1.0},
        GainCase{"halfVolumeIsAQuarterGain", [](AppAudioState& a) { a.volume = 0.5; }, nullptr, 0.25},
        GainCase{"zeroVolume", [](AppAudioState& a) { a.volume = 0.0; }, nullptr, 0.0},
        GainCase{"perDeviceVolumeOfTheDefaultOutput", [](AppAudioState& a) { a.volumePerDevice = {{"dev", 0.6}}; },
                 [](EngagementEngine& e) { e.defaultOutputChanged("dev", false); }, 0.36},
        GainCase{"perDeviceVolumeOfTheRedirect",
                 [](AppAudioState& a) {
                     a.volume = 0.9;
                     a.redirectUID = "usb";
                     a.volumePerDevice = {{"usb", 0.3}, {"dev", 0.6}};
                 },
                 [](EngagementEngine& e) { e.defaultOutputChanged("dev", false); }, 0.09},
        GainCase{"muted", [](AppAudioState& a) { a.muted = true; }, nullptr, 0.0},
        GainCase{"timedMuteRunning", [](AppAudioState& a) { a.timedMuteUntil = now() + 3600; }, nullptr, 0.0},
        GainCase{"timedMuteOver", [](AppAudioState& a) { a.timedMuteUntil = now() - 3600; }, nullptr, 1.0},
        GainCase{"ruleDuck", [](AppAudioState& a) { a.volume = 0.5; },
                 [](EngagementEngine& e) {
                     e.setActiveTriggers({call});
                     e.advanceDucking(48000);
                 },
                 0.25 * fromDB(-12)},
        GainCase{"followMeBackground", none, [](EngagementEngine& e) { e.setFollowMe(other, 0.4); }, 0.4},
        GainCase{"followMeHero", none, [](EngagementEngine& e) { e.setFollowMe(player, 0.4); }, 1.0},
        GainCase{"followMeProtected", none,
                 [](EngagementEngine& e) {
                     e.setFollowMe(other, 0.4);
                     e.setSmartProtected({player});
                 },
                 1.0},
        GainCase{"softMaster", none, [](EngagementEngine& e) { e.setSoftMasterGain(0.7); }, 0.7},
        GainCase{"negativeSoftMasterSilences", none, [](EngagementEngine& e) { e.setSoftMasterGain(-0.5); }, 0.0},
        GainCase{"softMasterAboveUnityIsNotClamped", [](AppAudioState& a) { a.volume = 0.5; },
                 [](EngagementEngine& e) { e.setSoftMasterGain(1.5); }, 0.375},
        GainCase{"manualDuck", none, [](EngagementEngine& e) { e.setManualDuckDB(-6); }, fromDB(-6)},
        GainCase{"positiveManualDuckIgnored", none, [](EngagementEngine& e) { e.setManualDuckDB(6); }, 1.0},
        GainCase{"manualDuckFullyDown", none, [](EngagementEngine& e) { e.setManualDuckDB(-120); }, 0.0},
        GainCase{"smartAutoDuck", none, [](EngagementEngine& e) { e.setAutoDuck({player}, -12); }, fromDB(-12)},
        GainCase{"smartAutoDuckOfOthers", none, [](EngagementEngine& e) { e.setAutoDuck({other}, -12); }, 1.0},
        GainCase{"everythingMultiplies", [](AppAudioState& a) { a.volume = 0.5; },
                 [](EngagementEngine& e) {
                     e.setFollowMe(other, 0.5);
                     e.setSoftMasterGain(0.5);
                     e.setManualDuckDB(-6);
                     e.setAutoDuck({player}, -6);
                 },
                 0.25 * 0.5 * 0.5 * fromDB(-6) * fromDB(-6)}),
    [](const ::testing::TestParamInfo<GainCase>& info) { return std::string(info.param.name); });

// ---- Smoothing -------------------------------------------------------------------------------

TEST(RenderSmoothing, StepsOncePerFrameWithAnEightMillisecondTimeConstant)
{
    Worker w(app(player));
    auto first = constant(1.0f);
    ASSERT_FALSE(w.engine->render(player, first)); // unity, remembered
    w.update([](AppAudioState& a) { a.volume = 0.5; });

    const double a = std::exp(-1.0 / 384.0);
    auto buffer = constant(1.0f);
    ASSERT_TRUE(w.engine->render(player, buffer));
    for (std::size_t n : {0u, 1u, 100u, 383u, 511u}) {
        const float expected = static_cast<float>(0.25 + 0.75 * std::pow(a, double(n + 1)));
        EXPECT_FLOAT_EQ(buffer[2 * n], expected) << "frame " << n;
        EXPECT_EQ(buffer[2 * n + 1], buffer[2 * n]) << "both channels of a frame share one gain";
    }
    // The next buffer continues where this one ended.
    auto next = constant(1.0f);
    w.engine->render(player, next);
    EXPECT_FLOAT_EQ(next[0], static_cast<float>(0.25 + 0.75 * std::pow(a, 513.0)));

    for (int i = 0; i < 10; ++i) {
        auto more = constant(1.0f);
        w.engine->render(player, more);
        next = more;
    }
    EXPECT_NEAR(next.back(), 0.25, 1e-5);
}

TEST(RenderSmoothing, MuteFadesWhileSilenceCutsAtOnce)
{
    Worker w(app(player));
    auto warm = constant(1.0f);
    w.engine->render(player, warm);

    w.update([](AppAudioState& a) { a.muted = true; });
    auto faded = constant(1.0f);
    ASSERT_TRUE(w.engine->render(player, faded));
    EXPECT_GT(faded[0], 0.99f); // one step of the fade
    EXPECT_LT(faded.back(), 0.3f);
    EXPECT_GT(faded.back(), 0.0f);

    w.update([](AppAudioState& a) { a.muted = false; });
    w.engine->setSoloApps({other});
    auto silenced = constant(1.0f);
    ASSERT_TRUE(w.engine->render(player, silenced));
    EXPECT_EQ(silenced, constant(0.0f)); // Solo cuts, no fade

    std::vector<float> empty;
    EXPECT_TRUE(w.engine->render(player, empty));
}

TEST(RenderSmoothing, PartialLastFrameTakesTheNextGainStep)
{
    Worker w(app(player));
    auto warm = constant(1.0f);
    w.engine->render(player, warm);
    w.update([](AppAudioState& a) { a.volume = 0.0; });

    auto buffer = constant(1.0f, 5); // two frames and one sample
    ASSERT_TRUE(w.engine->render(player, buffer));
    const double a = std::exp(-1.0 / 384.0);
    EXPECT_FLOAT_EQ(buffer[3], static_cast<float>(a * a));
    EXPECT_FLOAT_EQ(buffer[4], static_cast<float>(a * a * a));
}

// ---- Untouched paths -----------------------------------------------------------------------------

TEST(RenderPassThrough, UnityWithNothingToDoLeavesTheBufferBitForBit)
{
    Worker w(app(player));
    const auto source = programme();
    for (int i = 0; i < 3; ++i) {
        auto buffer = source;
        EXPECT_FALSE(w.engine->render(player, buffer));
        EXPECT_TRUE(bitIdentical(buffer, source));
    }
}

TEST(RenderPassThrough, ApplicationsWithoutATapAreNotHandled)
{
    Worker w(app(player, [](AppAudioState& a) { a.volume = 0.2; }));
    const auto source = programme();
    auto unknown = source;
    EXPECT_FALSE(w.engine->render("com.example.unknown", unknown));
    EXPECT_TRUE(bitIdentical(unknown, source));

    w.engine->releaseTap(player, "test");
    auto released = source;
    EXPECT_FALSE(w.engine->render(player, released)); // the volume is not applied
    EXPECT_TRUE(bitIdentical(released, source));
}

TEST(RenderPassThrough, NeutralChainIsSkippedAndAnActiveOneRuns)
{
    Worker w(app(player, [](AppAudioState& a) { a.chain.slots = {pluginSlot("own", true)}; }));
    std::vector<std::string> hooks;
    w.engine->externalAURender = [&](const std::string& slot, std::span<float> buffer) {
        hooks.push_back(slot);
        for (float& s : buffer) s *= 0.5f;
    };
    const auto source = programme();
    auto buffer = source;
    EXPECT_FALSE(w.engine->render(player, buffer));
    EXPECT_TRUE(bitIdentical(buffer, source));
    EXPECT_TRUE(hooks.empty());

    w.update([](AppAudioState& a) { a.chain.slots[0].bypassed = false; });
    buffer = source;
    EXPECT_TRUE(w.engine->render(player, buffer));
    EXPECT_EQ(hooks, (std::vector<std::string>{"own"}));
    EXPECT_FLOAT_EQ(buffer[1], source[1] * 0.5f);
}

// ---- Bypass: stage mode, shutdown, suspended hardware --------------------------------------------

TEST(RenderBypass, KeepsAMuteOnlyWhileATapIsStillHeld)
{
    Worker w(app(player, [](AppAudioState& a) { a.muted = true; }));
    w.engine->reconciliationScheduler = [] {}; // the flag is set, the tap not yet released
    w.engine->setHardwareSuspended(true);
    ASSERT_TRUE(w.engine->hasTap(player));

    auto buffer = constant(0.5f);
    EXPECT_TRUE(w.engine->render(player, buffer));
    EXPECT_EQ(buffer, constant(0.0f));

    w.update([](AppAudioState& a) { a.muted = false; a.volume = 0.3; });
    const auto source = programme();
    buffer = source;
    EXPECT_FALSE(w.engine->render(player, buffer)); // bypassed: the volume is not applied
    EXPECT_TRUE(bitIdentical(buffer, source));
}

TEST(RenderBypass, DirectLockedWithMuteHoldIsSilenced)
{
    Worker w(app(player, [](AppAudioState& a) {
        a.directLocked = true;
        a.muteWhileBypassed = true;
    }));
    ASSERT_TRUE(w.engine->hasTap(player));
    auto buffer = constant(0.5f);
    EXPECT_TRUE(w.engine->render(player, buffer));
    EXPECT_EQ(buffer, constant(0.0f));
}

// ---- Loudness Guard ----------------------------------------------------------------------------------

TEST(RenderLoudnessGuard, PullsPeaksToTheCeilingWithoutOverReducing)
{
    Worker w(app(player));
    const double ceiling = fromDB(-6);
    w.engine->setLoudnessGuard(true, -6);

    const double ca = std::exp(-1.0 / (rate * 0.0015));
    std::vector<float> out;
    for (int b = 0; b < 4; ++b) {
        auto buffer = constant(2.0f * static_cast<float>(ceiling));
        ASSERT_TRUE(w.engine->render(player, buffer));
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
    const double cr = std::exp(-1.0 / (rate * 0.15));
    auto quiet = constant(0.1f);
    w.engine->render(player, quiet);
    const double settled = out.back() / (2.0 * ceiling);
    EXPECT_NEAR(quiet[0], 0.1 * (settled + (1.0 - cr) * (1.0 - settled)), 1e-6);
    EXPECT_LT(quiet.back(), 0.1f);
}

TEST(RenderLoudnessGuard, CeilingAtFullScaleLeavesItIdleAndResetsItsGain)
{
    Worker w(app(player));
    w.engine->setLoudnessGuard(true, -12);
    auto loud = constant(1.0f);
    w.engine->render(player, loud);
    ASSERT_LT(loud.back(), 0.5f);

    w.engine->setLoudnessGuard(true, 3); // above full scale: 0 dBFS, the limiter idles
    auto idle = constant(0.5f);
    EXPECT_FALSE(w.engine->render(player, idle)); // its gain went back to 1 in one step
    EXPECT_EQ(idle, constant(0.5f));

    // Switched back on, it starts from 1 again, not from the old reduction.
    w.engine->setLoudnessGuard(true, -3);
    const auto source = programme(); // peaks of 0.4, under -3 dBFS
    auto buffer = source;
    EXPECT_TRUE(w.engine->render(player, buffer));
    EXPECT_TRUE(bitIdentical(buffer, source));

    w.engine->setLoudnessGuard(false, -3);
    buffer = source;
    EXPECT_FALSE(w.engine->render(player, buffer));
}

// ---- Global listening stage ----------------------------------------------------------------------

kelmar::GlobalListeningSettings listeningWithPlugins()
{
    return kelmar::GlobalListeningSettings(true, {}, {}, {pluginSlot("g1"), pluginSlot("g2")});
}

TEST(RenderGlobalListening, RunsTheGlobalSlotsInOrderBeforeTheChain)
{
    Worker w(app(player, [](AppAudioState& a) { a.chain.slots = {pluginSlot("own")}; }),
             [](TolvanConfig& c) { c.globalListening = listeningWithPlugins(); });
    std::vector<std::string> hooks;
    w.engine->externalAURender = [&](const std::string& slot, std::span<float>) { hooks.push_back(slot); };
    auto buffer = constant(0.25f);
    EXPECT_TRUE(w.engine->render(player, buffer));
    EXPECT_EQ(hooks, (std::vector<std::string>{"g1", "g2", "own"}));

    // A crashed global slot leaves at once.
    w.engine->autoRevertAUSlot("g1", "crashed");
    hooks.clear();
    w.engine->render(player, buffer);
    EXPECT_EQ(hooks, (std::vector<std::string>{"g2", "own"}));
}

TEST(RenderGlobalListening, SkippedWherePolicyOrSettingsLeaveItOut)
{
    struct Case {
        const char* name;
        std::function<void(TolvanConfig&)> change;
    };
    const std::vector<Case> cases{
        {"leftAlone", [](TolvanConfig& c) { c.smart.leaveAloneBundleIDs = {player}; }},
        {"disabled", [](TolvanConfig& c) { c.globalListening.enabled = false; }},
        {"neutral", [](TolvanConfig& c) { c.globalListening = kelmar::GlobalListeningSettings(true, {}, {}, {}); }},
        {"weakBalancer",
         [](TolvanConfig& c) {
             c.globalListening = kelmar::GlobalListeningSettings(true, {}, {true, -20, 0.1}, {});
         }},
    };
    for (const Case& c : cases) {
        Worker w(app(player), [&](TolvanConfig& config) {
            config.globalListening = listeningWithPlugins();
            c.change(config);
        });
        int hooks = 0;
        w.engine->externalAURender = [&](const std::string&, std::span<float>) { ++hooks; };
        const auto source = programme();
        auto buffer = source;
        EXPECT_FALSE(w.engine->render(player, buffer)) << c.name;
        EXPECT_TRUE(bitIdentical(buffer, source)) << c.name;
        EXPECT_EQ(hooks, 0) << c.name;
    }
}

// ---- The chain in place ---------------------------------------------------------------------------

// The leveller delays audio by its look-ahead, so a chain kept in place
// still carries the end of the previous buffer and a rebuilt one does not.
TEST(RenderChainLifecycle, UnchangedSettingsKeepTheRunningChain)
{
    const kelmar::LevelerSettings leveller(1.0, true);
    const auto levellerChain = [&](AppAudioState& a) {
        a.chain.slots = {kelmar::EffectSlot("lev", kelmar::EffectKind::magicBoost, "", false,
                                            document(leveller.toJSON()))};
    };
    Worker w(app(player, levellerChain));
    const std::int64_t lookahead = w.engine->latencySamples(player, 0, 0);
    ASSERT_GT(lookahead, 0);
    ASSERT_LT(lookahead, std::int64_t(2 * frames));

    const auto tailAfterReconcile = [&](std::function<void(AppAudioState&)> change) {
        auto loud = constant(0.3f);
        w.engine->render(player, loud);
        w.update(change);
        double energy = 0;
        auto silent = constant(0.0f);
        w.engine->render(player, silent);
        for (float s : silent) energy += double(s) * double(s);
        return energy;
    };
    EXPECT_GT(tailAfterReconcile([](AppAudioState&) {}), 0.0);
    // Any slot change builds a new chain.
    EXPECT_EQ(tailAfterReconcile([](AppAudioState& a) { a.chain.slots.push_back(pluginSlot("x", true)); }), 0.0);
    EXPECT_EQ(tailAfterReconcile([](AppAudioState& a) { a.chain.overdrive = kelmar::OverdriveSettings(1.0005); }),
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
    Worker w(app(player, [&](AppAudioState& a) {
        a.chain.slots = {kelmar::EffectSlot("eq", kelmar::EffectKind::eq10, "", false, withBand(6))};
    }));
    std::size_t n = 0;
    double previous = 0, beforePrevious = 0;
    // The largest second difference of the left channel over `buffers` buffers.
    const auto run = [&](int buffers) {
        double largest = 0;
        for (int b = 0; b < buffers; ++b) {
            std::vector<float> buffer(2 * frames);
            for (std::size_t i = 0; i < frames; ++i, ++n)
                buffer[2 * i] = buffer[2 * i + 1] = static_cast<float>(0.25 * std::sin(2 * M_PI * 1000 * n / rate));
            w.engine->render(player, buffer);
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
    w.update([&](AppAudioState& a) { a.chain.slots[0].settingsJSON = withBand(2); });
    EXPECT_LT(run(4), 3 * steady);
}

// ---- Concurrent use --------------------------------------------------------------------------------

// The audio thread renders while another thread changes the record, Solo,
// the smart inputs and the tap: every buffer stays finite and no tap is
// ever dropped without being released. (Run under the sanitisers to check
// the locking itself.)
TEST(RenderConcurrency, RenderingWhileStatesChangeKeepsEveryTapAccountedFor)
{
    ASSERT_TRUE(test::AllocationCounter::replacesGlobalOperators());
    Worker w(app(player, [](AppAudioState& a) { a.chain.slots = {pluginSlot("own")}; }));
    std::atomic<bool> done{false};
    std::atomic<int> nonFinite{0};
    std::size_t audioAllocations = 0;
    std::size_t audioDeallocations = 0;
    std::thread audio([&] {
        auto buffer = constant(0.5f);
        double hostTime = 0;
        w.engine->advanceDucking(frames, hostTime += 0.01);
        w.engine->render(player, buffer); // warm-up
        // Nothing the control thread does makes the audio thread allocate
        // or free: not a new chain, a refresh, a release or a new tap.
        test::AllocationCounter counter;
        while (!done.load()) {
            w.engine->advanceDucking(frames, hostTime += 0.01);
            w.engine->render(player, buffer);
            for (float s : buffer) {
                if (!std::isfinite(s)) nonFinite.fetch_add(1);
            }
            std::fill(buffer.begin(), buffer.end(), 0.5f);
        }
        audioAllocations = counter.allocations();
        audioDeallocations = counter.deallocations();
    });
    for (int i = 0; i < 300; ++i) {
        w.update([&](AppAudioState& a) {
            a.volume = (i % 10) / 10.0;
            a.chain.slots[0].bypassed = i % 3 == 0;
            a.steadyVolume = i % 4 == 0;
        });
        w.engine->setSoloApps(i % 5 == 0 ? EngagementEngine::BundleIDs{other} : EngagementEngine::BundleIDs{});
        w.engine->setLoudnessGuard(i % 2 == 0, -6);
        w.engine->setActiveTriggers(i % 7 == 0 ? EngagementEngine::BundleIDs{call} : EngagementEngine::BundleIDs{});
        if (i % 11 == 0) w.engine->performTapRefresh(player);
        if (i % 13 == 0) w.engine->releaseTap(player, "test");
        w.engine->reconcile();
    }
    done.store(true);
    audio.join();
    EXPECT_EQ(nonFinite.load(), 0);
    EXPECT_EQ(w.taps->aliveIDs(), w.engine->engagedBundleIDs());
    EXPECT_EQ(audioAllocations, 0u);
    EXPECT_EQ(audioDeallocations, 0u);
}

// An application with every stage at work: global listening with its
// equaliser, balancer and plug-in slots, an active chain, Steady Volume, a
// gain that keeps moving, Auto-Duck and the Loudness Guard.
AppAudioState busyPlayer()
{
    return app(player, [](AppAudioState& a) {
        a.volume = 0.7;
        a.steadyVolume = true;
        a.chain.slots = {
            kelmar::EffectSlot("eq", kelmar::EffectKind::eq10, "", false,
                               document(kelmar::EQ10Settings({6, 0, 0, 0, 0, 0, 0, 0, 0, 3}, 0, true).toJSON())),
            kelmar::EffectSlot("comp", kelmar::EffectKind::compressor, "", false,
                               document(kelmar::CompressorSettings(0.8, kelmar::CompressorVoicing::music, true).toJSON())),
            pluginSlot("own")};
    });
}

void busyConfig(TolvanConfig& config)
{
    auto eq = kelmar::ListeningEQSettings::flat();
    eq.bands[2].gainDB = 4;
    config.globalListening = kelmar::GlobalListeningSettings(true, eq, {true, -20, 80}, {pluginSlot("g1")});
    config.duckRules = {AutoDuckRule("rule", call, {player}, -12, 300, true)};
}

// Once warm, a render pass neither allocates nor frees, whatever it runs;
// and a chain, listening stage or plug-in list the control plane replaces
// while a pass still uses it is freed later, off the audio thread.
TEST(RenderRealTime, AllocatesAndFreesNothingOnceWarmEvenWhenItsProcessorsAreReplaced)
{
    ASSERT_TRUE(test::AllocationCounter::replacesGlobalOperators());
    Worker w(busyPlayer(), busyConfig);
    w.engine->setLoudnessGuard(true, -12);
    w.engine->setSoftMasterGain(0.9);
    w.engine->setActiveTriggers({call});
    const auto quiet = programme();
    std::vector<float> buffer;
    std::vector<std::string> hooks;
    hooks.reserve(64);
    w.engine->externalAURender = [&](const std::string& slot, std::span<float>) { hooks.push_back(slot); };

    double hostTime = 1.0;
    const auto cycle = [&] {
        buffer = quiet;
        w.engine->advanceDucking(frames, hostTime += double(frames) / rate);
        return w.engine->render(player, buffer);
    };
    ASSERT_TRUE(cycle()); // warm-up
    ASSERT_EQ(hooks, (std::vector<std::string>{"g1", "own"})) << "every stage ran";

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

    // Inside the pass, between the global slot and the chain, a control
    // thread replaces the chain, the listening stage and the plug-in list;
    // the pass waits for it (spinning, which allocates nothing) and runs on
    // with what it started with.
    std::atomic<int> stage{0}; // 1: replace now, 2: replaced
    std::thread control([&] {
        while (stage.load() != 1) std::this_thread::yield();
        TolvanConfig config = w.engine->config();
        config.apps[0].chain.slots.pop_back();
        config.globalListening = kelmar::GlobalListeningSettings(true, config.globalListening.equalizer,
                                                                 {true, -18, 50}, {pluginSlot("g2")});
        w.engine->apply(config);
        stage.store(2);
    });
    w.engine->externalAURender = [&](const std::string& slot, std::span<float>) {
        hooks.push_back(slot);
        if (slot != "g1" || stage.load() != 0) return;
        stage.store(1);
        while (stage.load() != 2) std::this_thread::yield();
    };
    hooks.clear();
    countedCycles(1);
    control.join();
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(deallocations, 0u) << "the replaced processors outlived the pass on the audio thread";
    EXPECT_EQ(hooks, (std::vector<std::string>{"g1", "own"})) << "the pass kept the chain it started with";
    hooks.clear();
    cycle();
    EXPECT_EQ(hooks, (std::vector<std::string>{"g2"}));
}

} // namespace
