#include "TolvanService/TapWorkerRenderer.hpp"

#include "TolvanService/AUSlotRegistry.hpp"
#include "TolvanService/TapWorkerEventWriter.hpp"

#include "CapturedLog.hpp"

#include "TolvanCore/EngagementEngine.hpp"

#include "Platform/AudioUnits/BuiltInComponents.hpp"
#include "Platform/AudioUnits/PropertyListSerialization.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace tolvan {
namespace {

namespace au = platform::audiounits;

TapWorkerState gainState(double serviceRate)
{
    TapWorkerState state;
    state.app.id = "com.example.player";
    state.app.displayName = "Player";
    state.currentDefaultOutputUID = "BuiltInSpeakerDevice";
    state.sampleRate = serviceRate;
    const auto& d = au::builtin::gain;
    au::PropertyListDictionary params{{"0", au::PropertyListValue(2.0)}};
    const auto preset = au::PropertyListSerialization::writeBinary(
        au::PropertyListValue(au::PropertyListDictionary{{"parameters", au::PropertyListValue(params)}}));
    state.app.chain.slots.push_back(kelmar::EffectSlot("gain-slot", kelmar::EffectKind::audioUnit, "", false, {},
        kelmar::AUComponentKey{d.componentType, d.componentSubType, d.componentManufacturer, "Gain", "Tolvan"},
        preset));
    return state;
}

// The level of a steady 0.25 input after the engine's smoothing settles.
float rendered(TapWorkerRenderer& renderer)
{
    std::vector<float> buffer;
    for (int i = 0; i < 50; ++i) {
        buffer.assign(256, 0.25f);
        renderer.engine->render(renderer.bundleID, buffer);
    }
    return buffer.back();
}

TEST(TapWorkerRenderer, RendersAtTheTapsRateAndHostsAudioUnitsOnlyOnceEnabled)
{
    test::CapturedLog log;
    auto tapState = gainState(96000);
    tapState.sampleRate = 44100; // what the tap reported
    TapWorkerRenderer renderer(tapState, std::make_shared<TapWorkerEventWriter>(-1));
    EXPECT_EQ(renderer.engine->sampleRate(), 44100);

    renderer.apply(gainState(96000)); // the service's rate is never used
    EXPECT_EQ(renderer.latestState.sampleRate, 44100);
    EXPECT_EQ(renderer.engine->sampleRate(), 44100);

    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(renderer.auSlots->host("gain-slot"), nullptr) << "no plug-in before the worker is ready";
    EXPECT_NEAR(rendered(renderer), 0.25f, 1e-3) << "the slot passes audio through meanwhile";

    renderer.audioUnitsEnabled = true;
    renderer.apply(gainState(96000));
    std::shared_ptr<kelmar::AUHostedEffect> host;
    for (int i = 0; i < 1000 && !host; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        host = renderer.auSlots->host("gain-slot");
    }
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->sampleRate(), 44100);
    EXPECT_NEAR(rendered(renderer), 0.5f, 1e-3);
}

} // namespace
} // namespace tolvan
