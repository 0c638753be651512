// Cost of one application's render path in a tap worker's renderer, on
// 512-frame planar stereo blocks at 48 kHz; "ns_per_frame" is the time
// per stereo frame, Auto-Duck advance included. Four cases: unity with
// nothing to do (the path's fixed cost: taking the program, the clock), a
// smoothed gain below unity with ducking, the same with the Loudness Guard
// limiter, and a full stage: global listening, a ten-band equaliser and
// compressor chain with boost, Steady Volume, gain and limiter.

#include "KelmarCore/CompressorSettings.hpp"
#include "KelmarCore/EQ10Settings.hpp"
#include "Support/JSONCoding.hpp"
#include "KelmarCore/ListeningEQSettings.hpp"
#include "TapWorker/AppRenderer.hpp"

#include "StereoBench.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tolvan;

using bench::frames;
using bench::sampleRate;
const std::string bundleID = "com.example.player";

std::vector<std::uint8_t> document(const nlohmann::json& value)
{
    const std::string text = kelmar::json::dump(value);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::unique_ptr<AppRenderer> renderer(const std::function<void(TapWorkerState&)>& setUp)
{
    TapWorkerState state;
    state.app.id = bundleID;
    state.app.displayName = "Player";
    state.sampleRate = sampleRate;
    AutoDuckRule rule;
    rule.id = "R";
    rule.triggerBundleID = "com.example.call";
    rule.duckedBundleIDs = {bundleID};
    state.duckRules = {rule};
    setUp(state);
    return std::make_unique<AppRenderer>(state, AppRenderer::PluginHooks{});
}

void run(benchmark::State& state, AppRenderer& renderer)
{
    double hostTime = 1000.0;
    bench::runOnCopies(state, bench::tones(0.8, 0.004), [&](std::span<float> l, std::span<float> r) {
        float* const channels[2] = {l.data(), r.data()};
        renderer.render(std::span<float* const>(channels), static_cast<std::int64_t>(frames), hostTime);
        hostTime += double(frames) / sampleRate;
    });
}

void BM_RenderUnityPassThrough(benchmark::State& state)
{
    run(state, *renderer([](TapWorkerState&) {}));
}
BENCHMARK(BM_RenderUnityPassThrough);

void BM_RenderSmoothedGainAndDuck(benchmark::State& state)
{
    run(state, *renderer([](TapWorkerState& s) {
        s.app.volume = 0.7;
        s.activeDuckTriggers = {"com.example.call"};
        s.softMasterGain = 0.9;
    }));
}
BENCHMARK(BM_RenderSmoothedGainAndDuck);

void BM_RenderGainAndLoudnessGuard(benchmark::State& state)
{
    run(state, *renderer([](TapWorkerState& s) {
        s.app.volume = 0.9;
        s.loudnessGuardActive = true;
        s.loudnessGuardCeilingDBFS = -9.0;
    }));
}
BENCHMARK(BM_RenderGainAndLoudnessGuard);

void BM_RenderFullStage(benchmark::State& state)
{
    run(state, *renderer([](TapWorkerState& s) {
        s.app.volume = 0.8;
        s.app.steadyVolume = true;
        s.app.chain.slots = {
            kelmar::EffectSlot("eq", kelmar::EffectKind::eq10, "", false,
                               document(kelmar::EQ10Settings({3, 2, 1, 0.5, -1, -2, 1, 2, 3, 1}, -2, true).toJSON())),
            kelmar::EffectSlot("comp", kelmar::EffectKind::compressor, "", false,
                               document(kelmar::CompressorSettings(0.7, kelmar::CompressorVoicing::music, true)
                                            .toJSON())),
        };
        s.app.chain.overdrive = kelmar::OverdriveSettings(1.5);
        s.globalListening = kelmar::GlobalListeningSettings(
            true,
            kelmar::ListeningEQSettings({kelmar::ListeningEQBand("low", kelmar::ListeningFilterKind::lowShelf, 120.0,
                                                                 3.0, 0.707, true)}),
            kelmar::ListeningBalancerSettings(true, -18.0, 40.0), {});
        s.loudnessGuardActive = true;
        s.loudnessGuardCeilingDBFS = -6.0;
    }));
}
BENCHMARK(BM_RenderFullStage);

} // namespace
