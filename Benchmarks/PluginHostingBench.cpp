// What hosting a plug-in costs on the render path, per 512-frame stereo
// block at 48 kHz, rendered through a slot registry as a tap worker does:
// the Gain test unit against a real LV2 gain (swh-lv2's "Simple
// amplifier", mono, so two instances), both at -6 dB. The difference is the
// LV2 hosting overhead. Also: how long finding every installed LV2
// plug-in takes, read from every plug-in's description (the first listing
// after a bundle changed) and from the listing's cache.

#include "TapWorker/AUSlotRegistry.hpp"

#include "KelmarCore/ChainSettings.hpp"
#include "Platform/Plugins/TestUnits.hpp"
#include "Platform/Plugins/ComponentRegistry.hpp"
#include "Platform/Plugins/LV2Components.hpp"
#include "PropertyLists/PropertyListSerialization.hpp"

#include "StereoBench.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>


namespace {

namespace plugins = platform::plugins;
using bench::frames;

constexpr const char* ampURI = "http://plugin.org.uk/swh-plugins/amp";

std::vector<std::uint8_t> preset(const std::string& address, double value)
{
    kelmar::PropertyListDictionary parameters{{address, kelmar::PropertyListValue(value)}};
    return kelmar::PropertyListSerialization::writeBinary(
        kelmar::PropertyListValue(kelmar::PropertyListDictionary{{"parameters", kelmar::PropertyListValue(parameters)}}));
}

void renderThroughSlot(benchmark::State& state, const kelmar::AUComponentKey& key, std::vector<std::uint8_t> data)
{
    auto registry = tolvan::AUSlotRegistry::make(tolvan::AUSlotRegistry::defaultInstantiate(),
        [](std::function<void()> work) { work(); });
    kelmar::ChainSettings chain;
    chain.slots.emplace_back("slot", kelmar::EffectKind::audioUnit, "", false, std::vector<std::uint8_t>{}, key, data);
    registry->sync({chain}, bench::sampleRate);
    if (!registry->host("slot")) {
        state.SkipWithError("the plug-in did not load");
        return;
    }
    bench::runOnCopies(
        state, bench::tones(0.5), [&](std::span<float> l, std::span<float> r) { registry->process("slot", l, r); });
}

void BM_TestUnitGain(benchmark::State& state)
{
    const auto& d = plugins::testunits::gain;
    renderThroughSlot(state, {d.componentType, d.componentSubType, d.componentManufacturer, "Gain", "Tolvan"},
        preset(std::to_string(plugins::testunits::gainParameter), 0.5));
}
BENCHMARK(BM_TestUnitGain);

void BM_LV2Gain(benchmark::State& state)
{
    renderThroughSlot(state,
        {plugins::componentTypeEffect, plugins::lv2::subtypeCode(ampURI), plugins::lv2::manufacturerCode(ampURI), "Simple amplifier",
            "Steve Harris"},
        preset("0", -6.0));
}
BENCHMARK(BM_LV2Gain);

void BM_ListInstalledPlugins(benchmark::State& state)
{
    std::size_t found = 0;
    for (auto _ : state) {
        plugins::ComponentRegistry registry;
        found = plugins::lv2::registerComponents(registry);
    }
    state.counters["plugins"] = static_cast<double>(found);
}
BENCHMARK(BM_ListInstalledPlugins)->Unit(benchmark::kMillisecond);

// The same with the listing's cache written before (what every later
// process pays while no bundle changes): the bundle folders are still
// fingerprinted each time.
void BM_ListInstalledPluginsCached(benchmark::State& state)
{
    char folder[] = "/tmp/tolvan-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::filesystem::path cache = std::filesystem::path(folder) / "lv2-plugins.json";
    {
        plugins::ComponentRegistry registry;
        plugins::lv2::registerComponents(registry, std::nullopt, cache);
    }
    std::size_t found = 0;
    for (auto _ : state) {
        plugins::ComponentRegistry registry;
        found = plugins::lv2::registerComponents(registry, std::nullopt, cache);
    }
    state.counters["plugins"] = static_cast<double>(found);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ListInstalledPluginsCached)->Unit(benchmark::kMillisecond);

} // namespace
