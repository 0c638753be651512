#include "TapWorker/TapWorkerRenderer.hpp"

#include "WorkerProtocol/TapWorkerEventWriter.hpp"

#include "TapWorker/AUSlotRegistry.hpp"
#include "TapWorker/TolvanTapHandle.hpp"
#include "TapWorker/TolvanTapProvider.hpp"

#include "CapturedLog.hpp"
#include "TestSupport/AllocationCounter.hpp"
#include "TestSupport/Eventually.hpp"

#include "KelmarCore/EQ10Settings.hpp"

#include "Platform/Plugins/TestUnits.hpp"
#include "PropertyLists/PropertyListSerialization.hpp"
#include "Platform/Audio/AudioCycle.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>
#include <vector>

namespace tolvan {
namespace {

namespace plugins = platform::plugins;

TapWorkerState gainState(double serviceRate)
{
    TapWorkerState state;
    state.app.id = "com.example.player";
    state.app.displayName = "Player";
    state.currentDefaultOutputUID = "BuiltInSpeakerDevice";
    state.sampleRate = serviceRate;
    const auto& d = plugins::testunits::gain;
    kelmar::PropertyListDictionary params{{"0", kelmar::PropertyListValue(2.0)}};
    const auto preset = kelmar::PropertyListSerialization::writeBinary(
        kelmar::PropertyListValue(kelmar::PropertyListDictionary{{"parameters", kelmar::PropertyListValue(params)}}));
    state.app.chain.slots.push_back(kelmar::EffectSlot("gain-slot", kelmar::EffectKind::audioUnit, "", false, {},
        kelmar::AUComponentKey{d.componentType, d.componentSubType, d.componentManufacturer, "Gain", "Tolvan"},
        preset));
    return state;
}

// The level of a steady 0.25 input after the renderer's smoothing settles.
float rendered(TapWorkerRenderer& renderer)
{
    std::vector<float> left, right;
    for (int i = 0; i < 50; ++i) {
        left.assign(128, 0.25f);
        right.assign(128, 0.25f);
        float* const channels[2] = {left.data(), right.data()};
        renderer.render(std::span<float* const>(channels), 128, 1'000'000'000ull + std::uint64_t(i) * 2'666'667ull);
    }
    return right.back();
}

TEST(TapWorkerRenderer, RendersAtTheTapsRateAndHostsAudioUnitsOnlyOnceEnabled)
{
    test::CapturedLog log;
    auto tapState = gainState(96000);
    tapState.sampleRate = 44100; // what the tap reported
    TapWorkerRenderer renderer(tapState, std::make_shared<TapWorkerEventWriter>(-1));
    EXPECT_EQ(renderer.renderer.sampleRate(), 44100);

    renderer.apply(gainState(96000)); // the service's rate is never used
    EXPECT_EQ(renderer.latestState().sampleRate, 44100);
    EXPECT_EQ(renderer.renderer.sampleRate(), 44100);

    // That no plug-in is loaded is a check that nothing happens: it is
    // given the time a background load would take to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(renderer.auSlots->host("gain-slot"), nullptr) << "no plug-in before the worker is ready";
    // Heard without its plug-in it would be unprocessed (here at half the
    // level its chain plays it): silent until the plug-in plays.
    EXPECT_NEAR(rendered(renderer), 0.0f, 1e-6) << "heard before its plug-in plays";

    std::atomic<bool> settled{false};
    renderer.enableAudioUnits([&] { settled = true; });
    ASSERT_TRUE(eventually([&] { return renderer.auSlots->host("gain-slot") != nullptr && settled.load(); }));
    const auto host = renderer.auSlots->host("gain-slot");
    EXPECT_EQ(host->sampleRate(), 44100);
    EXPECT_FALSE(renderer.silentUntilPluginsPlay());
    EXPECT_NEAR(rendered(renderer), 0.5f, 1e-3);
}

// A chain without hosted plug-ins has nothing to wait for: heard at once.
TEST(TapWorkerRenderer, AChainWithoutHostedPluginsIsHeardAtOnce)
{
    TapWorkerState state = gainState(48000);
    state.app.chain = kelmar::ChainSettings::empty();
    TapWorkerRenderer renderer(state, std::make_shared<TapWorkerEventWriter>(-1));
    EXPECT_FALSE(renderer.silentUntilPluginsPlay());
    EXPECT_NEAR(rendered(renderer), 0.25f, 1e-3);
}

// The worker's state with every stage of the render path at work: an
// equaliser and a hosted plug-in in the application's chain, global
// listening with its own plug-in, Steady Volume, a volume below unity,
// Auto-Duck and the Loudness Guard.
TapWorkerState busyState(double gain, bool delayPlugin)
{
    TapWorkerState state = gainState(48000);
    state.app.volume = 0.7;
    state.app.steadyVolume = true;
    const std::string eq = kelmar::EQ10Settings({6, 0, 0, 0, 0, 0, 0, 0, 0, 3}, 0, true).toJSON().dump();
    state.app.chain.slots.insert(state.app.chain.slots.begin(),
        kelmar::EffectSlot("eq", kelmar::EffectKind::eq10, "", false, std::vector<std::uint8_t>(eq.begin(), eq.end())));
    kelmar::PropertyListDictionary params{{"0", kelmar::PropertyListValue(gain)}};
    state.app.chain.slots.back().audioUnitPreset = kelmar::PropertyListSerialization::writeBinary(
        kelmar::PropertyListValue(kelmar::PropertyListDictionary{{"parameters", kelmar::PropertyListValue(params)}}));
    const auto& d = delayPlugin ? plugins::testunits::latencyDelay : plugins::testunits::gain;
    auto listeningEQ = kelmar::ListeningEQSettings::flat();
    listeningEQ.bands[2].gainDB = 3;
    state.globalListening = kelmar::GlobalListeningSettings(true, listeningEQ, {true, -20, 80},
        {kelmar::EffectSlot("global-slot", kelmar::EffectKind::audioUnit, "", false, {},
            kelmar::AUComponentKey{d.componentType, d.componentSubType, d.componentManufacturer, "Global", "Tolvan"})});
    state.duckRules = {AutoDuckRule("rule", "com.example.call", {state.app.id}, -12, 300, true)};
    state.activeDuckTriggers = {"com.example.call"};
    state.loudnessGuardActive = true;
    state.loudnessGuardCeilingDBFS = -12;
    return state;
}

// Where a cycle leaves its output: a stereo or a mono device's ports.
enum class Layout { stereoPorts, monoPort };

void PrintTo(Layout layout, std::ostream* os)
{
    switch (layout) {
    case Layout::stereoPorts: *os << "stereoPorts"; return;
    case Layout::monoPort: *os << "monoPort"; return;
    }
}

// One I/O cycle as the tap engine runs it, over a stereo tap on the graph's
// ports, with buffers made before counting starts.
struct Cycle {
    static constexpr std::uint32_t frames = 512;

    explicit Cycle(Layout layout)
    {
        in = {input.data(), input.data() + frames};
        out = {output.data()};
        if (layout == Layout::stereoPorts) out.push_back(output.data() + frames);
    }

    std::vector<float> input = std::vector<float>(2 * frames);
    std::vector<float> output = std::vector<float>(2 * frames);
    std::vector<const float*> in;
    std::vector<float*> out;
    std::uint64_t hostTime = 1'000'000'000;

    void run(TolvanTapHandle& handle, const TolvanTapProvider::RenderFunction& render)
    {
        for (std::size_t i = 0; i < input.size(); ++i) input[i] = 0.8f * float(std::sin(0.05 * double(i + hostTime)));
        platform::audio::AudioCycle cycle;
        cycle.input = in;
        cycle.output = out;
        cycle.frames = frames;
        cycle.hostTime = hostTime += 10'000'000;
        TolvanTapProvider::runCycle(handle, render, cycle);
    }
};

class RenderCycle : public ::testing::TestWithParam<Layout> {};

// The worker's render path, from the tap's buffers to the output's,
// allocates and frees nothing once warm, also while new states move the
// fader (the gain ramps), replace its chain and its hosted plug-ins.
TEST_P(RenderCycle, AllocatesAndFreesNothingWhileStatesChange)
{
    ASSERT_TRUE(::test::AllocationCounter::replacesGlobalOperators());
    test::CapturedLog log;
    TapWorkerRenderer renderer(busyState(2.0, false), std::make_shared<TapWorkerEventWriter>(-1));
    renderer.enableAudioUnits({});
    eventually([&] {
        return renderer.auSlots->host("gain-slot") && renderer.auSlots->host("global-slot") && !renderer.silentUntilPluginsPlay();
    });
    ASSERT_NE(renderer.auSlots->host("gain-slot"), nullptr);
    ASSERT_NE(renderer.auSlots->host("global-slot"), nullptr);

    TolvanTapHandle handle("com.example.player");
    handle.tapChannels = 2;
    handle.renderBuffer.assign(2 * Cycle::frames, 0.0f);
    const TolvanTapProvider::RenderFunction render
        = [&renderer](const std::string&, std::span<float* const> channels, std::int64_t frames, std::uint64_t hostTime) {
              renderer.render(channels, frames, hostTime);
          };
    Cycle cycle(GetParam());
    cycle.run(handle, render); // warm-up
    ASSERT_GT(std::fabs(cycle.output[100]), 0.0f);

    // A control thread keeps sending states: the fader between two places,
    // a new chain every other time and a global plug-in that changes
    // identity, so hosts are dropped and loaded while the cycles run.
    std::atomic<bool> done{false};
    std::thread control([&] {
        for (int i = 0; !done.load(); ++i) {
            TapWorkerState state = busyState(i % 2 == 0 ? 1.5 : 2.0, i % 3 == 0);
            state.app.volume = i % 4 < 2 ? 0.3 : 0.9;
            renderer.apply(state);
            // States arrive at a control rate, as from the service, not
            // back to back: the cycles must meet many of them, each in turn.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::size_t allocations = 0;
    std::size_t deallocations = 0;
    {
        ::test::AllocationCounter counter;
        for (int i = 0; i < 400; ++i) cycle.run(handle, render);
        allocations = counter.allocations();
        deallocations = counter.deallocations();
    }
    done.store(true);
    control.join();
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(deallocations, 0u);
    EXPECT_EQ(handle.ioCallbackCount.load(), 401u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, RenderCycle,
    ::testing::Values(Layout::stereoPorts, Layout::monoPort),
    [](const auto& info) {
        std::ostringstream name;
        PrintTo(info.param, &name);
        return name.str();
    });

} // namespace
} // namespace tolvan
