// A renderer on the audio thread: nothing allocated or freed once warm,
// while states change, and every program rendered on surround's front pair
// as on a stereo buffer.

#include "TapWorker/AppRenderer.hpp"

#include "AppRendererFixture.hpp"
#include "KelmarCore/BalancePanSettings.hpp"
#include "KelmarCore/CompressorSettings.hpp"
#include "KelmarCore/EQ10Settings.hpp"
#include "KelmarCore/HeadphoneProfile.hpp"
#include "KelmarCore/LevelerSettings.hpp"
#include "KelmarCore/NoiseSuppressorSettings.hpp"
#include "TestSupport/AllocationCounter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <vector>

using namespace tolvan;
using namespace tolvan::testing;

namespace {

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
