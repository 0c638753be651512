#include "EngineFixtures.hpp"

#include "TolvanCore/AppRenderer.hpp"

#include "KelmarCore/BalancePanSettings.hpp"
#include "KelmarCore/CompressorSettings.hpp"
#include "KelmarCore/EQ10Settings.hpp"
#include "KelmarCore/LevelerSettings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

using namespace tolvan;
using namespace tolvan::testing;

namespace {

const std::string player = "com.example.player";
const std::string call = "com.example.call";
constexpr double rate = 48000.0;
constexpr std::size_t frames = 512;

kelmar::EffectSlot builtIn(const char* id, kelmar::EffectKind kind, const nlohmann::json& settings)
{
    return kelmar::EffectSlot(id, kind, "", false, document(settings));
}

// Every built-in stage the mixer offers an application, and a hosted plug-in.
kelmar::ChainSettings fullChain(double eqTop)
{
    kelmar::ChainSettings chain = kelmar::ChainSettings::empty();
    chain.slots = {
        builtIn("eq", kelmar::EffectKind::eq10, kelmar::EQ10Settings({-3, 2, -1, 4, -2, 1, 3, -4, 2, eqTop}, -2, true).toJSON()),
        builtIn("compressor", kelmar::EffectKind::compressor,
                kelmar::CompressorSettings(0.6, kelmar::CompressorVoicing::music, true).toJSON()),
        builtIn("leveler", kelmar::EffectKind::magicBoost, kelmar::LevelerSettings(0.5, true).toJSON()),
        builtIn("balance", kelmar::EffectKind::balancePan, kelmar::BalancePanSettings(0.2, true).toJSON()),
        pluginSlot("own"),
    };
    chain.overdrive.multiplier = 1.6;
    return chain;
}

TapWorkerState baseState()
{
    TapWorkerState state;
    state.app = app(player, [](AppAudioState& a) {
        a.volume = 0.8;
        a.controlAttached = true;
    });
    state.currentDefaultOutputUID = "speakers";
    state.sampleRate = rate;
    return state;
}

// A hosted plug-in stand-in that changes what it is given, differently per
// slot, so the order and presence of every slot shows in the output.
void plugin(const std::string& slotID, std::span<float> buffer)
{
    const float gain = slotID == "own" ? 0.9f : 1.1f;
    for (float& sample : buffer) sample *= gain;
}

// The render path the tap worker ran before it had a renderer of its own: a
// whole engagement engine configured for its one application, driven
// exactly as the worker drove it.
struct EngineWorker {
    std::shared_ptr<EngagementEngine> engine;

    explicit EngineWorker(const TapWorkerState& state)
        : engine(EngagementEngine::create(config(state), std::make_shared<FakeTaps>(), AutoDirectList{}, rate, true))
    {
        engine->externalAURender = plugin;
        apply(state);
    }
    static TolvanConfig config(const TapWorkerState& state)
    {
        TolvanConfig config;
        config.schemaVersion = 2;
        config.apps = {state.app};
        config.duckRules = state.duckRules;
        config.globalListening = state.globalListening;
        return config;
    }
    void apply(const TapWorkerState& state)
    {
        TolvanConfig next = engine->config();
        next.apps = {state.app};
        next.duckRules = state.duckRules;
        next.globalListening = state.globalListening;
        engine->apply(std::move(next));
        engine->setForceEngaged({state.app.id}, {});
        engine->setStageMode(state.stageMode);
        engine->defaultOutputChanged(state.currentDefaultOutputUID, true);
        engine->setFollowMe(state.followMeHero, state.followMeBackgroundGain);
        engine->setSoftMasterGain(state.softMasterGain);
        engine->setManualDuckDB(state.manualDuckDB);
        engine->setAutoDuck(state.autoDuckApps, state.autoDuckDB);
        engine->setLoudnessGuard(state.loudnessGuardActive, state.loudnessGuardCeilingDBFS);
        engine->setActiveTriggers(state.activeDuckTriggers);
    }
    void render(std::span<float> buffer, double seconds)
    {
        engine->advanceDucking(static_cast<std::int64_t>(buffer.size() / 2), seconds);
        engine->render(player, buffer);
    }
};

// A moving programme: two tones whose level swells, so every detector works.
std::vector<float> programme(std::size_t buffer)
{
    std::vector<float> samples(2 * frames);
    for (std::size_t k = 0; k < frames; ++k) {
        const double i = double(buffer * frames + k);
        const double swell = 0.6 + 0.4 * std::sin(0.0007 * i);
        samples[2 * k] = static_cast<float>(0.5 * swell * (std::sin(0.031 * i) + 0.3 * std::sin(0.41 * i)));
        samples[2 * k + 1] = static_cast<float>(0.5 * swell * (std::sin(0.017 * i) + 0.3 * std::sin(0.53 * i)));
    }
    return samples;
}

struct Step {
    std::function<void(TapWorkerState&)> change;
    int buffers;
};

struct EquivalenceCase {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const EquivalenceCase& c, std::ostream* os) { *os << c.name; }

class AppRendererEquivalence : public ::testing::TestWithParam<EquivalenceCase> {};

// The application's renderer gives bit for bit what the engine gave the
// worker before, for every stage and through changes of state while it runs.
TEST_P(AppRendererEquivalence, RendersExactlyAsTheEngineDid)
{
    TapWorkerState state = baseState();
    const auto& steps = GetParam().steps;
    steps.front().change(state);
    EngineWorker before(state);
    AppRenderer after(state, AppRenderer::PluginHooks{plugin, {}});

    std::size_t index = 0;
    double seconds = 1000.0;
    for (std::size_t s = 0; s < steps.size(); ++s) {
        if (s > 0) {
            steps[s].change(state);
            before.apply(state);
            after.apply(state);
        }
        for (int b = 0; b < steps[s].buffers; ++b, ++index) {
            seconds += double(frames) / rate;
            auto expected = programme(index);
            auto actual = expected;
            before.render(expected, seconds);
            after.render(actual, static_cast<std::int64_t>(frames), seconds);
            ASSERT_EQ(std::memcmp(expected.data(), actual.data(), expected.size() * sizeof(float)), 0)
                << "step " << s << ", buffer " << b;
        }
    }
}

const auto same = [](TapWorkerState&) {};

INSTANTIATE_TEST_SUITE_P(
    States, AppRendererEquivalence,
    ::testing::Values(
        EquivalenceCase{"volumeSteps",
                        {{same, 4}, {[](TapWorkerState& s) { s.app.volume = 0.3; }, 6},
                         {[](TapWorkerState& s) { s.app.volume = 1.0; }, 6}}},
        EquivalenceCase{"perDeviceVolumeFollowsTheDefaultOutput",
                        {{[](TapWorkerState& s) { s.app.volumePerDevice = {{"headphones", 0.4}}; }, 3},
                         {[](TapWorkerState& s) { s.currentDefaultOutputUID = "headphones"; }, 5}}},
        EquivalenceCase{"muteAndTimedMute",
                        {{same, 2}, {[](TapWorkerState& s) { s.app.muted = true; }, 4},
                         {[](TapWorkerState& s) {
                              s.app.muted = false;
                              s.app.timedMuteUntil = now() + 3600;
                          },
                          3},
                         {[](TapWorkerState& s) { s.app.timedMuteUntil = now() - 1; }, 4}}},
        EquivalenceCase{"fullChainRetunedThenReshaped",
                        {{[](TapWorkerState& s) { s.app.chain = fullChain(-1); }, 6},
                         {[](TapWorkerState& s) { s.app.chain = fullChain(5); }, 6},
                         {[](TapWorkerState& s) { s.app.chain.slots.pop_back(); }, 6},
                         {[](TapWorkerState& s) { s.app.chain.bypassed = true; }, 3}}},
        EquivalenceCase{"steadyVolumeOnAndOff",
                        {{[](TapWorkerState& s) { s.app.steadyVolume = true; }, 8},
                         {[](TapWorkerState& s) { s.app.steadyVolume = false; }, 3},
                         {[](TapWorkerState& s) { s.app.steadyVolume = true; }, 3}}},
        EquivalenceCase{"globalListeningWithPlugins",
                        {{[](TapWorkerState& s) {
                              auto eq = kelmar::ListeningEQSettings::flat();
                              eq.bands[2].gainDB = 4;
                              s.globalListening = kelmar::GlobalListeningSettings(
                                  true, eq, {true, -20, 80}, {pluginSlot("g1"), pluginSlot("g2")});
                              s.app.chain = fullChain(0);
                          },
                          6},
                         {[](TapWorkerState& s) { s.globalListening.enabled = false; }, 3},
                         {[](TapWorkerState& s) { s.globalListening.enabled = true; }, 3}}},
        EquivalenceCase{"smartInputs",
                        {{[](TapWorkerState& s) {
                              s.followMeHero = call;
                              s.followMeBackgroundGain = 0.4;
                              s.softMasterGain = 0.7;
                          },
                          4},
                         {[](TapWorkerState& s) {
                              s.manualDuckDB = -15;
                              s.autoDuckApps = {player};
                              s.autoDuckDB = -6;
                          },
                          4},
                         {[](TapWorkerState& s) { s.followMeHero = player; }, 4}}},
        EquivalenceCase{"autoDuckAttackAndRecovery",
                        {{[](TapWorkerState& s) {
                              s.duckRules = {AutoDuckRule("rule", call, {player}, -12, 300, true)};
                          },
                          2},
                         {[](TapWorkerState& s) { s.activeDuckTriggers = {call}; }, 12},
                         {[](TapWorkerState& s) { s.activeDuckTriggers.clear(); }, 40}}},
        EquivalenceCase{"loudnessGuard",
                        {{[](TapWorkerState& s) {
                              s.app.volume = 1.0;
                              s.app.chain = fullChain(6);
                              s.loudnessGuardActive = true;
                              s.loudnessGuardCeilingDBFS = -12;
                          },
                          6},
                         {[](TapWorkerState& s) { s.loudnessGuardActive = false; }, 3}}},
        EquivalenceCase{"stageModeLetsItPassAndRestartsTheChain",
                        {{[](TapWorkerState& s) { s.app.chain = fullChain(2); }, 4},
                         {[](TapWorkerState& s) { s.stageMode = true; }, 3},
                         {[](TapWorkerState& s) { s.stageMode = false; }, 4}}}));

} // namespace
