// Cost of one application's render path in a tap worker's engine, on
// 512-frame interleaved stereo buffers at 48 kHz; "ns_per_frame" is the time
// per stereo frame, Auto-Duck advance included. Four cases: unity with
// nothing to do (the path's fixed cost: flags, lock sections, lookups), a
// smoothed gain below unity with ducking, the same with the Loudness Guard
// limiter, and a full stage: global listening, a ten-band equaliser and
// compressor chain with boost, Steady Volume, gain and limiter.

#include "KelmarCore/CompressorSettings.hpp"
#include "KelmarCore/EQ10Settings.hpp"
#include "Support/JSONCoding.hpp"
#include "KelmarCore/ListeningEQSettings.hpp"
#include "TolvanCore/EngagementEngine.hpp"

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

// Placeholder taps, as a worker's engine has.
class PlaceholderTaps : public TapProviding {
public:
    TapHandle createTap(const std::string&) override { return std::make_shared<TapObject>(); }
    void destroyTap(const TapHandle&) override {}
};

std::vector<std::uint8_t> document(const nlohmann::json& value)
{
    const std::string text = kelmar::json::dump(value);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::shared_ptr<EngagementEngine> workerEngine(const std::function<void(AppAudioState&, TolvanConfig&)>& setUp)
{
    AppAudioState app;
    app.id = bundleID;
    app.displayName = "Player";
    TolvanConfig config;
    AutoDuckRule rule;
    rule.id = "R";
    rule.triggerBundleID = "com.example.call";
    rule.duckedBundleIDs = {bundleID};
    config.duckRules = {rule};
    setUp(app, config);
    config.apps = {app};
    auto engine = EngagementEngine::create(config, std::make_shared<PlaceholderTaps>(), AutoDirectList{}, sampleRate,
                                           true);
    engine->setForceEngaged({bundleID}, {});
    return engine;
}

void run(benchmark::State& state, EngagementEngine& engine)
{
    const auto source = bench::tones(0.8, 0.004);
    auto buffer = source;
    double hostTime = 1000.0;
    for (auto _ : state) {
        engine.advanceDucking(frames, hostTime);
        hostTime += double(frames) / sampleRate;
        engine.render(bundleID, buffer);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
        std::copy(source.begin(), source.end(), buffer.begin());
    }
    bench::reportPerFrame(state);
}

void BM_RenderUnityPassThrough(benchmark::State& state)
{
    auto engine = workerEngine([](AppAudioState&, TolvanConfig&) {});
    run(state, *engine);
}
BENCHMARK(BM_RenderUnityPassThrough);

void BM_RenderSmoothedGainAndDuck(benchmark::State& state)
{
    auto engine = workerEngine([](AppAudioState& app, TolvanConfig&) { app.volume = 0.7; });
    engine->setActiveTriggers({"com.example.call"});
    engine->setSoftMasterGain(0.9);
    run(state, *engine);
}
BENCHMARK(BM_RenderSmoothedGainAndDuck);

void BM_RenderGainAndLoudnessGuard(benchmark::State& state)
{
    auto engine = workerEngine([](AppAudioState& app, TolvanConfig&) { app.volume = 0.9; });
    engine->setLoudnessGuard(true, -9.0);
    run(state, *engine);
}
BENCHMARK(BM_RenderGainAndLoudnessGuard);

void BM_RenderFullStage(benchmark::State& state)
{
    auto engine = workerEngine([](AppAudioState& app, TolvanConfig& config) {
        app.volume = 0.8;
        app.steadyVolume = true;
        app.chain.slots = {
            kelmar::EffectSlot("eq", kelmar::EffectKind::eq10, "", false,
                               document(kelmar::EQ10Settings({3, 2, 1, 0.5, -1, -2, 1, 2, 3, 1}, -2, true).toJSON())),
            kelmar::EffectSlot("comp", kelmar::EffectKind::compressor, "", false,
                               document(kelmar::CompressorSettings(0.7, kelmar::CompressorVoicing::music, true)
                                            .toJSON())),
        };
        app.chain.overdrive = kelmar::OverdriveSettings(1.5);
        config.globalListening = kelmar::GlobalListeningSettings(
            true,
            kelmar::ListeningEQSettings({kelmar::ListeningEQBand("low", kelmar::ListeningFilterKind::lowShelf, 120.0,
                                                                 3.0, 0.707, true)}),
            kelmar::ListeningBalancerSettings(true, -18.0, 40.0), {});
    });
    engine->setLoudnessGuard(true, -6.0);
    run(state, *engine);
}
BENCHMARK(BM_RenderFullStage);

} // namespace
