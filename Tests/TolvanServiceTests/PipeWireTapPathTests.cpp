// A tap worker's audio path as it runs on PipeWire: the filter node's
// process callback on the graph's data thread, the tap cycle and the
// application's renderer with a full built-in chain, on the private graph
// the PipeWire tests share. The path must allocate and free nothing once it
// runs, also when the graph's quantum grows under it (the client that asked
// for a short one leaves).

#include "WorkerProtocol/TapWorkerEventWriter.hpp"

#include "TapWorker/AUSlotRegistry.hpp"
#include "TapWorker/TapWorkerRenderer.hpp"
#include "TapWorker/TolvanTapProvider.hpp"

#include "KelmarCore/BalancePanSettings.hpp"
#include "KelmarCore/CompressorSettings.hpp"
#include "KelmarCore/EQ10Settings.hpp"
#include "KelmarCore/LevelerSettings.hpp"

#include "Platform/Plugins/FourCharCode.hpp"
#include "Platform/Plugins/LV2Components.hpp"
#include "PropertyLists/PropertyListSerialization.hpp"
#include "Platform/PipeWire/PipeWireBackend.hpp"

#include "CapturedLog.hpp"
#include "TestSupport/AllocationCounter.hpp"
#include "TestSupport/Eventually.hpp"
#include "TestSupport/PrivatePipeWire.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>

namespace tolvan {
namespace {

namespace audio = platform::audio;

kelmar::EffectSlot builtIn(const char* id, kelmar::EffectKind kind, const nlohmann::json& settings)
{
    const std::string text = settings.dump();
    return kelmar::EffectSlot(id, kind, "", false, std::vector<std::uint8_t>(text.begin(), text.end()));
}

TapWorkerState busyState(const std::string& bundleID, double rate)
{
    TapWorkerState state;
    state.app.id = bundleID;
    state.app.displayName = "Path";
    state.app.volume = 0.7;
    state.app.chain.overdrive.multiplier = 1.5;
    state.sampleRate = rate;
    state.app.chain.slots = {
        builtIn("eq", kelmar::EffectKind::eq10, kelmar::EQ10Settings({-3, 2, -1, 4, -2, 1, 3, -4, 2, -1}, -2, true).toJSON()),
        builtIn("compressor", kelmar::EffectKind::compressor,
            kelmar::CompressorSettings(0.6, kelmar::CompressorVoicing::music, true).toJSON()),
        builtIn("leveler", kelmar::EffectKind::magicBoost, kelmar::LevelerSettings(0.5, true).toJSON()),
        builtIn("balance", kelmar::EffectKind::balancePan, kelmar::BalancePanSettings(0.2, true).toJSON()),
    };
    return state;
}

// Counts what the data thread allocates from one of its cycles to a later
// one: every line it runs in between, ours and the graph's, is counted (the
// C library's allocations of PipeWire itself are not, only operator new).
class DataThreadProbe {
public:
    // Called at the end of each cycle's render, on the data thread.
    void cycle(std::int64_t frames) noexcept
    {
        if (cycles_.fetch_add(1) == warmUpCycles) counter_.emplace();
        if (!counter_) return;
        if (frames != lastFrames_) {
            lastFrames_ = frames;
            changes.fetch_add(1);
        }
        framesNow.store(frames);
        if (stopAsked.load() && !done.load()) {
            allocations.store(counter_->allocations());
            deallocations.store(counter_->deallocations());
            counter_.reset();
            done.store(true);
        }
    }
    bool counting() const { return cycles_.load() > warmUpCycles; }
    int cycles() const { return cycles_.load(); }

    static constexpr int warmUpCycles = 50;
    std::atomic<bool> stopAsked{false}, done{false};
    std::atomic<std::int64_t> framesNow{0};
    std::atomic<int> changes{0}; // of the frame count while counting
    std::atomic<std::size_t> allocations{0}, deallocations{0};

private:
    std::atomic<int> cycles_{0};
    std::optional<::test::AllocationCounter> counter_; // only the data thread touches it
    std::int64_t lastFrames_ = 0;
};

TEST(PipeWireTapPath, TheDataThreadRendersEveryQuantumWithoutAllocating)
{
    ASSERT_TRUE(::test::AllocationCounter::replacesGlobalOperators());
    std::string whyNot;
    PrivatePipeWire* graph = PrivatePipeWire::shared(whyNot);
    if (graph == nullptr) GTEST_SKIP() << "PipeWire cannot start here: " << whyNot;
    test::CapturedLog log;
    const std::string app = "org.example.PathProbe";
    // The application asks for a long quantum, another client for a short
    // one, which the graph runs until that client leaves.
    const auto tone = graph->playTone(app, "Path", 440, 0.3, "speakers", 1024);
    auto shorter = graph->playTone("org.example.PathShort", "Short", 660, 0.1, "speakers", 256);

    platform::pipewire::PipeWireOptions options;
    options.holdsTappedStreams = true;
    const auto backend = platform::pipewire::PipeWireBackend::connect(options);
    const auto hardware = backend.audio;
    ASSERT_NE(hardware, nullptr);

    DataThreadProbe probe;
    std::shared_ptr<TapWorkerRenderer> renderer;
    std::atomic<TapWorkerRenderer*> current{nullptr};
    {
        const auto provider = TolvanTapProvider::make(hardware, backend.workspace);
        provider->routeFor = [](const std::string&) { return std::string("speakers"); };
        provider->onStreamFormat = [&](double rate) {
            renderer = std::make_shared<TapWorkerRenderer>(busyState(app, rate), std::make_shared<TapWorkerEventWriter>(-1));
            current.store(renderer.get());
        };
        provider->render = [&](const std::string&, std::span<float* const> channels, std::int64_t frames,
                               std::uint64_t hostTime) {
            if (TapWorkerRenderer* r = current.load()) r->render(channels, frames, hostTime);
            probe.cycle(frames);
        };
        TapHandle handle;
        ASSERT_TRUE(eventually([&] { return (handle = provider->createTap(app)) != nullptr; }, 20.0));
        ASSERT_TRUE(eventually([&] { return probe.counting() && probe.framesNow.load() > 0; }, 20.0));
        const std::int64_t first = probe.framesNow.load();
        shorter.reset();
        EXPECT_TRUE(eventually([&] { return probe.framesNow.load() > first; }, 20.0))
            << "still " << first << " frames once the client that asked for them left";
        const int changes = probe.changes.load();
        probe.stopAsked.store(true);
        EXPECT_TRUE(eventually([&] { return probe.done.load(); }, 20.0));
        provider->destroyTap(handle);
        EXPECT_GE(changes, 2) << "the quantum grew while the path was counted";
    }
    EXPECT_EQ(probe.allocations.load(), 0u);
    EXPECT_EQ(probe.deallocations.load(), 0u);
}

// Counts what the data thread allocates in windows the test opens and
// closes: from the first cycle after `open` to the first after `close`.
class WindowProbe {
public:
    // At the end of each cycle's render, on the data thread.
    void cycle() noexcept
    {
        cycles_.fetch_add(1);
        if (openAsked_.load() && !counter_) {
            counter_.emplace();
            openAsked_.store(false);
        }
        if (closeAsked_.load() && counter_) {
            allocations_.store(counter_->allocations());
            deallocations_.store(counter_->deallocations());
            counter_.reset();
            closeAsked_.store(false);
        }
    }
    int cycles() const { return cycles_.load(); }
    void open() { openAsked_.store(true); }
    bool opened() const { return !openAsked_.load(); }
    void close() { closeAsked_.store(true); }
    bool closed() const { return !closeAsked_.load(); }
    std::size_t allocations() const { return allocations_.load(); }
    std::size_t deallocations() const { return deallocations_.load(); }

private:
    std::atomic<int> cycles_{0};
    std::atomic<bool> openAsked_{false}, closeAsked_{false};
    std::atomic<std::size_t> allocations_{0}, deallocations_{0};
    std::optional<::test::AllocationCounter> counter_; // only the data thread touches it
};

// The device a tap renders to: the stereo speakers, or a mono one.
struct PathDevice {
    const char* name;
    int channels;
};

void PrintTo(const PathDevice& device, std::ostream* os) { *os << device.name; }

class PipeWireTapPathTo : public ::testing::TestWithParam<PathDevice> {};

// What the control side applies while the data thread renders, each counted
// on its own: a fader move (the gain ramps over the following cycles), chain
// edits (one the equaliser takes in place, one that rebuilds the chain) and
// an LV2 slot (swh-lv2's amplifier) added and taken away again, in the
// application's chain and in the global listening stage; the compressor, the
// leveller and the boost among them. Every cycle hands the graph's ports to
// the stages and the plug-ins as they are, on a stereo device and on a mono
// one; the data thread renders through each change and allocates and frees
// nothing.
TEST_P(PipeWireTapPathTo, WhatTheControlSideAppliesWhileItRendersAllocatesNothingOnTheDataThread)
{
    ASSERT_TRUE(::test::AllocationCounter::replacesGlobalOperators());
    std::string whyNot;
    PrivatePipeWire* graph = PrivatePipeWire::shared(whyNot);
    if (graph == nullptr) GTEST_SKIP() << "PipeWire cannot start here: " << whyNot;
    test::CapturedLog log;
    const PathDevice device = GetParam();
    if (device.channels != 2) {
        ASSERT_TRUE(graph->addSink(device.name, device.name, device.channels));
    }
    const std::string app = "org.example.PathEdits";
    auto tone = graph->playTone(app, "Edits", 440, 0.3, device.name, 512);

    platform::pipewire::PipeWireOptions options;
    options.holdsTappedStreams = true;
    const auto backend = platform::pipewire::PipeWireBackend::connect(options);
    const auto hardware = backend.audio;
    ASSERT_NE(hardware, nullptr);

    namespace plugins = platform::plugins;
    const std::string amp = "http://plugin.org.uk/swh-plugins/amp";
    kelmar::EffectSlot lv2("lv2", kelmar::EffectKind::audioUnit, "", false, {},
        kelmar::AUComponentKey{plugins::componentTypeEffect, plugins::lv2::subtypeCode(amp), plugins::lv2::manufacturerCode(amp),
            "Simple amplifier", "Steve Harris"},
        kelmar::PropertyListSerialization::writeBinary(kelmar::PropertyListValue(kelmar::PropertyListDictionary{
            {"parameters", kelmar::PropertyListValue(kelmar::PropertyListDictionary{{"0", kelmar::PropertyListValue(-6.0)}})}})));
    const auto equaliserOnly = [](TapWorkerState& s) {
        s.app.chain = {};
        s.app.chain.slots = {builtIn("eq", kelmar::EffectKind::eq10,
            kelmar::EQ10Settings({-3, 2, -1, 4, -2, 1, 3, -4, 2, -1}, -2, true).toJSON())};
    };
    const auto editEqualiser = [](TapWorkerState& s) {
        const auto text = kelmar::EQ10Settings({4, -2, 1, -4, 2, -1, -3, 4, -2, 1}, 1, true).toJSON().dump();
        s.app.chain.slots[0].settingsJSON.assign(text.begin(), text.end());
    };

    WindowProbe probe;
    std::shared_ptr<TapWorkerRenderer> renderer;
    std::atomic<TapWorkerRenderer*> current{nullptr};
    {
        const auto provider = TolvanTapProvider::make(hardware, backend.workspace);
        provider->routeFor = [&](const std::string&) { return std::string(device.name); };
        provider->onStreamFormat = [&](double rate) {
            TapWorkerState state = busyState(app, rate);
            state.app.chain = {};
            renderer = std::make_shared<TapWorkerRenderer>(state, std::make_shared<TapWorkerEventWriter>(-1));
            renderer->audioUnitsEnabled = true;
            current.store(renderer.get());
        };
        provider->render = [&](const std::string&, std::span<float* const> channels, std::int64_t frames,
                               std::uint64_t hostTime) {
            if (TapWorkerRenderer* r = current.load()) r->render(channels, frames, hostTime);
            probe.cycle();
        };
        TapHandle handle;
        ASSERT_TRUE(eventually([&] { return (handle = provider->createTap(app)) != nullptr; }, 20.0));
        const auto live = provider->liveHandle(app);
        ASSERT_NE(live, nullptr);

        const auto rendersOn = [&] {
            const int from = probe.cycles();
            return eventually([&] { return probe.cycles() >= from + 20; }, 20.0);
        };
        struct Step {
            const char* name;
            std::function<void(TapWorkerState&)> setUp; // applied before counting
            std::function<void(TapWorkerState&)> change; // applied while counting
            std::function<bool()> inForce;
        };
        float levelBefore = 0;
        const auto quieter = [&] { return live->level.load() < levelBefore * 0.5f; };
        const auto hosted = [&] { return renderer->auSlots->host("lv2") != nullptr; };
        const auto gone = [&] { return renderer->auSlots->host("lv2") == nullptr; };
        const auto globalHosted = [&] { return renderer->auSlots->host("global-lv2") != nullptr; };
        const auto globalGone = [&] { return renderer->auSlots->host("global-lv2") == nullptr; };
        kelmar::EffectSlot globalLV2 = lv2;
        globalLV2.id = "global-lv2";
        const std::vector<Step> steps{
            {"a fader ramp, no chain", [](TapWorkerState& s) { s.app.volume = 0.7; },
                [](TapWorkerState& s) { s.app.volume = 0.2; }, quieter},
            {"an equaliser edit", equaliserOnly, editEqualiser, nullptr},
            {"an LV2 slot added", nullptr, [&](TapWorkerState& s) { s.app.chain.slots.push_back(lv2); }, hosted},
            {"a fader ramp through the LV2 slot", [](TapWorkerState& s) { s.app.volume = 0.7; },
                [](TapWorkerState& s) { s.app.volume = 0.2; }, quieter},
            {"the LV2 slot taken out", nullptr, [](TapWorkerState& s) { s.app.chain.slots.pop_back(); }, gone},
            {"a fader ramp through the compressor, the leveller and the boost",
                [&](TapWorkerState& s) {
                    s.app.chain = busyState(app, s.sampleRate).app.chain;
                    s.app.volume = 0.7;
                },
                [](TapWorkerState& s) { s.app.volume = 0.2; }, quieter},
            {"an equaliser edit beside the compressor and the leveller", nullptr, editEqualiser, nullptr},
            {"a slot taken out (the chain rebuilt)", nullptr,
                [](TapWorkerState& s) { s.app.chain.slots.erase(s.app.chain.slots.begin() + 1); }, nullptr},
            {"a fader ramp through the global listening stage",
                [](TapWorkerState& s) {
                    s.globalListening = kelmar::GlobalListeningSettings(true, {}, {true, -20, 80}, {});
                    s.app.volume = 0.7;
                },
                [](TapWorkerState& s) { s.app.volume = 0.2; }, quieter},
            {"an equaliser edit behind the global listening stage", nullptr, editEqualiser, nullptr},
            {"an LV2 slot added behind the global listening stage", nullptr,
                [&](TapWorkerState& s) { s.app.chain.slots.push_back(lv2); }, hosted},
            {"an LV2 slot added to the global listening stage", nullptr,
                [&](TapWorkerState& s) {
                    s.globalListening = kelmar::GlobalListeningSettings(true, {}, {true, -20, 80}, {globalLV2});
                },
                globalHosted},
            {"a fader ramp through both LV2 slots", [](TapWorkerState& s) { s.app.volume = 0.7; },
                [](TapWorkerState& s) { s.app.volume = 0.2; }, quieter},
            {"the global listening stage's LV2 slot taken out", nullptr,
                [](TapWorkerState& s) { s.globalListening = kelmar::GlobalListeningSettings(true, {}, {true, -20, 80}, {}); },
                globalGone},
            {"the LV2 slot taken out behind the global listening stage", nullptr,
                [](TapWorkerState& s) { s.app.chain.slots.pop_back(); }, gone},
        };
        const auto apply = [&](const std::function<void(TapWorkerState&)>& change) {
            TapWorkerState state = renderer->latestState();
            change(state);
            renderer->apply(state);
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            if (step.setUp) apply(step.setUp);
            ASSERT_TRUE(rendersOn());
            ASSERT_TRUE(rendersOn()); // the level settles after the set-up
            levelBefore = live->level.load();
            probe.open();
            ASSERT_TRUE(eventually([&] { return probe.opened(); }, 20.0));
            apply(step.change);
            if (step.inForce) {
                EXPECT_TRUE(eventually(step.inForce, 20.0));
            }
            EXPECT_TRUE(rendersOn());
            probe.close();
            ASSERT_TRUE(eventually([&] { return probe.closed(); }, 20.0));
            EXPECT_EQ(probe.allocations(), 0u);
            EXPECT_EQ(probe.deallocations(), 0u);
        }
        provider->destroyTap(handle);
    }
    tone.reset();
    if (device.channels != 2) {
        EXPECT_TRUE(graph->removeSink(device.name));
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, PipeWireTapPathTo,
    ::testing::Values(PathDevice{"speakers", 2}, PathDevice{"pathMono", 1}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tolvan
