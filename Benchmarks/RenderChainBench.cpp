// Cost of a render chain with every built-in slot active (ten-band
// equaliser, compressor, leveller, headphone equaliser, balance, noise
// suppressor, then the boost), on 512-frame planar stereo blocks at
// 48 kHz; "ns_per_frame" is the time per stereo frame. A second run adds one
// hosted plug-in slot (the Gain test unit) through the chain's hooks.

#include "Platform/Plugins/AUHostedEffect.hpp"
#include "KelmarCore/BalancePanSettings.hpp"
#include "KelmarCore/CompressorSettings.hpp"
#include "KelmarCore/EQ10Settings.hpp"
#include "KelmarCore/HeadphoneProfile.hpp"
#include "Support/JSONCoding.hpp"
#include "KelmarCore/LevelerSettings.hpp"
#include "KelmarCore/NoiseSuppressorSettings.hpp"
#include "KelmarCore/RenderChain.hpp"

#include "Platform/Plugins/TestUnits.hpp"

#include "StereoBench.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace kelmar;

using bench::frames;
using bench::sampleRate;

std::vector<std::uint8_t> document(const nlohmann::json& value)
{
    const std::string text = json::dump(value);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

ChainSettings everyBuiltIn()
{
    HeadphoneProfile profile;
    profile.id = "bench";
    profile.name = "Bench";
    profile.preampDB = -4;
    for (int i = 0; i < 8; ++i)
        profile.filters.push_back(ParametricFilter{ParametricFilter::Kind::peaking, 60.0 * (i + 1) * (i + 1), 3, 1.2});
    ChainSettings chain;
    chain.slots = {
        EffectSlot("eq", EffectKind::eq10, "", false,
            document(EQ10Settings({3, 2, 1, 0.5, -1, -2, 1, 2, 3, 1}, -2, true).toJSON())),
        EffectSlot("comp", EffectKind::compressor, "", false,
            document(CompressorSettings(0.7, CompressorVoicing::music, true).toJSON())),
        EffectSlot("lev", EffectKind::magicBoost, "", false, document(LevelerSettings(0.8, true).toJSON())),
        EffectSlot("hp", EffectKind::headphoneEQ, "", false, document(profile.toJSON())),
        EffectSlot("bal", EffectKind::balancePan, "", false, document(BalancePanSettings(-0.3, true).toJSON())),
        EffectSlot("ns", EffectKind::noiseSuppressor, "", false,
            document(NoiseSuppressorSettings(0.6, true).toJSON())),
    };
    chain.overdrive = OverdriveSettings(2.0);
    return chain;
}

void run(benchmark::State& state, RenderChain& chain)
{
    const auto source = bench::tones(0.3, 0.004);
    bench::runOnCopies(state, source, [&](std::span<float> l, std::span<float> r) { chain.process(l, r); });
}

void BM_RenderChainEveryBuiltInSlot(benchmark::State& state)
{
    RenderChain chain;
    chain.configure(everyBuiltIn(), sampleRate);
    run(state, chain);
}
BENCHMARK(BM_RenderChainEveryBuiltInSlot);

void BM_RenderChainEveryBuiltInSlotAndHostedGain(benchmark::State& state)
{
    namespace plugins = platform::plugins;
    const auto& gain = plugins::testunits::gain;
    auto unit = AUHostedEffect::instantiate(gain.componentType, gain.componentSubType, gain.componentManufacturer,
        true, 10.0)
                    .unit;
    AUHostedEffect host;
    if (!unit || !host.attach(unit, sampleRate, 4096, std::nullopt)) {
        state.SkipWithError("the gain plug-in did not attach");
        return;
    }
    auto settings = everyBuiltIn();
    settings.slots.push_back(EffectSlot("au", EffectKind::audioUnit, "", false, {},
        AUComponentKey{gain.componentType, gain.componentSubType, gain.componentManufacturer, "Gain", "Tolvan"}));
    RenderChain chain;
    chain.externalAURender
        = [&host](const std::string&, std::span<float> left, std::span<float> right) { host.process(left, right); };
    chain.configure(settings, sampleRate);
    run(state, chain);
    host.detach();
}
BENCHMARK(BM_RenderChainEveryBuiltInSlotAndHostedGain);

} // namespace
