// One I/O cycle of a process tap on the graph's ports: the tap's channels
// copied once, with gain compensation, into the worker's work buffer, a
// render closure there, the finished frames copied into the device's ports
// and the level meter. Reported per frame at the tap's usual buffer sizes. `simulatedCycle` is the same cycle behind the simulated
// host's edge, which de-interleaves its streams and interleaves them back.
// `workerCycle` is a tap worker's whole cycle on the graph's ports, with its
// own renderer and plug-in slots; `workerCycleMono` the same to a mono
// device.

#include "TapWorker/AUSlotRegistry.hpp"
#include "TapWorker/TolvanTapProvider.hpp"

#include "TapWorker/AppRenderer.hpp"

#include "KelmarCore/EQ10Settings.hpp"
#include "KelmarCore/GlobalListeningSettings.hpp"
#include "Platform/Audio/AudioCycle.hpp"
#include "Platform/Plugins/FourCharCode.hpp"
#include "Platform/Plugins/LV2Components.hpp"
#include "PropertyLists/PropertyListSerialization.hpp"
#include "Simulated/AudioHost/PlanarEdge.hpp"
#include "Support/JSONCoding.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

namespace audio = platform::audio;

// A stereo tone on two input ports and `outputs` silent output ports, as
// the graph hands a cycle its buffers.
struct Ports {
    Ports(std::uint32_t frames, std::uint32_t outputs)
        : inPorts(2, std::vector<float>(frames)), outPorts(outputs, std::vector<float>(frames))
    {
        for (std::uint32_t i = 0; i < frames; ++i) {
            inPorts[0][i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
            inPorts[1][i] = 0.25f * std::cos(0.05f * static_cast<float>(i));
        }
        for (auto& port : inPorts) in.push_back(port.data());
        for (auto& port : outPorts) out.push_back(port.data());
        cycle.input = in;
        cycle.output = out;
        cycle.frames = frames;
    }
    Ports(const Ports&) = delete;
    Ports& operator=(const Ports&) = delete;

    std::vector<std::vector<float>> inPorts, outPorts;
    std::vector<const float*> in;
    std::vector<float*> out;
    audio::AudioCycle cycle;
};

// The render a cycle hands its channels: a gain.
const tolvan::TolvanTapProvider::RenderFunction gainRender
    = [](const std::string&, std::span<float* const> channels, std::int64_t n, std::uint64_t) {
          for (float* channel : channels)
              for (std::int64_t f = 0; f < n; ++f) channel[f] *= 0.8f;
      };

tolvan::TolvanTapHandle& compensatedHandle(tolvan::TolvanTapHandle& handle)
{
    handle.tapGainCompensation = 4.0f;
    handle.tapChannels = 2;
    // Room for the largest buffer, as createTap gives it.
    handle.renderBuffer.assign(2 * 8192, 0.0f);
    return handle;
}

// The whole cycle as the graph runs it: the tap's channels arrive on
// ports and leave on the device's, handed to the cycle as they are.
void portsCycle(benchmark::State& state)
{
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    const auto outputChannels = static_cast<std::uint32_t>(state.range(1));
    Ports ports(frames, outputChannels);
    tolvan::TolvanTapHandle handle("com.example.player");
    compensatedHandle(handle);
    for (auto _ : state) {
        ports.cycle.hostTime += frames;
        tolvan::TolvanTapProvider::runCycle(handle, gainRender, ports.cycle);
        benchmark::DoNotOptimize(ports.outPorts[0].data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * frames);
    state.SetLabel("frames per item");
}

BENCHMARK(portsCycle)->Args({128, 2})->Args({512, 2})->Args({512, 8});

// The same cycle behind the simulated host's edge: one interleaved stereo
// tap stream in, one interleaved output stream of the device's channels.
void simulatedCycle(benchmark::State& state)
{
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    const auto outputChannels = static_cast<std::uint32_t>(state.range(1));
    std::vector<float> input(2 * frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
        input[2 * i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
        input[2 * i + 1] = 0.25f * std::cos(0.05f * static_cast<float>(i));
    }
    std::vector<float> output(outputChannels * frames);
    audio::AudioBuffer in{2, static_cast<std::uint32_t>(input.size() * sizeof(float)), input.data()};
    audio::AudioBuffer out{outputChannels, static_cast<std::uint32_t>(output.size() * sizeof(float)), output.data()};
    audio::AudioBufferList inList{1, &in};
    audio::AudioBufferList outList{1, &out};
    audio::AudioTimeStamp now;
    now.mFlags = audio::kAudioTimeStampHostTimeValid;

    tolvan::TolvanTapHandle handle("com.example.player");
    compensatedHandle(handle);
    audio::PlanarEdge edge(0, 8192, [&handle](const audio::AudioCycle& cycle) {
        tolvan::TolvanTapProvider::runCycle(handle, gainRender, cycle);
    });
    edge.prepare(frames, 2, outputChannels);
    for (auto _ : state) {
        now.mHostTime += frames;
        edge.run(now, inList, outList);
        benchmark::DoNotOptimize(output.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * frames);
    state.SetLabel("frames per item");
}

BENCHMARK(simulatedCycle)->Args({128, 2})->Args({512, 2})->Args({512, 8});

// The chains a worker renders in `workerCycle`; `listening` is no chain
// behind the global listening stage (its equaliser and balancer).
enum class Chain { empty, equaliser, lv2Gain, listening };

std::vector<std::uint8_t> document(const nlohmann::json& value)
{
    const std::string text = kelmar::json::dump(value);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

kelmar::ChainSettings chainOf(Chain chain)
{
    namespace plugins = platform::plugins;
    constexpr const char* ampURI = "http://plugin.org.uk/swh-plugins/amp";
    kelmar::ChainSettings settings;
    switch (chain) {
    case Chain::empty:
    case Chain::listening: break;
    case Chain::equaliser:
        settings.slots.emplace_back("eq", kelmar::EffectKind::eq10, "", false,
            document(kelmar::EQ10Settings({3, 2, 1, 0.5, -1, -2, 1, 2, 3, 1}, -2, true).toJSON()));
        break;
    case Chain::lv2Gain: {
        // swh-lv2's "Simple amplifier" at -6 dB (mono, so two instances).
        kelmar::PropertyListDictionary parameters{{"0", kelmar::PropertyListValue(-6.0)}};
        settings.slots.emplace_back("amp", kelmar::EffectKind::audioUnit, "", false, std::vector<std::uint8_t>{},
            kelmar::AUComponentKey{plugins::componentTypeEffect, plugins::lv2::subtypeCode(ampURI), plugins::lv2::manufacturerCode(ampURI),
                "Simple amplifier", "Steve Harris"},
            kelmar::PropertyListSerialization::writeBinary(kelmar::PropertyListValue(
                kelmar::PropertyListDictionary{{"parameters", kelmar::PropertyListValue(parameters)}})));
        break;
    }
    }
    return settings;
}

// A tap worker's cycle as the graph runs it: two mono input ports to the
// `outputs` ports of a device through the application's renderer (a fader
// below unity, so the gain works) and the chain, its plug-ins hosted as the
// worker hosts them.
void runWorkerCycle(benchmark::State& state, std::uint32_t outputs)
{
    const auto chain = static_cast<Chain>(state.range(0));
    const auto frames = static_cast<std::uint32_t>(state.range(1));
    constexpr double rate = 48000.0;
    Ports ports(frames, outputs);

    auto slots = tolvan::AUSlotRegistry::make(tolvan::AUSlotRegistry::defaultInstantiate(),
        [](std::function<void()> work) { work(); });
    tolvan::TapWorkerState workerState;
    workerState.app.id = "com.example.player";
    workerState.app.volume = 0.8;
    workerState.app.chain = chainOf(chain);
    if (chain == Chain::listening) {
        auto eq = kelmar::ListeningEQSettings::flat();
        eq.bands[1].gainDB = 4;
        eq.bands[5].gainDB = -3;
        workerState.globalListening = kelmar::GlobalListeningSettings(true, eq, {true, -20, 60}, {});
    }
    workerState.sampleRate = rate;
    slots->sync({workerState.app.chain}, rate);
    if (chain == Chain::lv2Gain && !slots->host("amp")) {
        state.SkipWithError("swh-lv2's amplifier did not load");
        return;
    }
    tolvan::AppRenderer::PluginHooks hooks;
    hooks.latency = [slots](const std::string& id) { return slots->latencySamples(id); };
    hooks.render = [slots](const std::string& id, std::span<float> left, std::span<float> right) {
        slots->process(id, left, right);
    };
    tolvan::AppRenderer renderer(workerState, hooks);

    tolvan::TolvanTapHandle handle("com.example.player");
    handle.tapChannels = 2;
    handle.renderBuffer.assign(2 * 8192, 0.0f);
    // The ports handed to the renderer as they are, as the worker hands them.
    const tolvan::TolvanTapProvider::RenderFunction render
        = [&renderer](const std::string&, std::span<float* const> channels, std::int64_t n, std::uint64_t hostTime) {
              renderer.render(channels, n, static_cast<double>(hostTime) / 1e9);
          };
    for (auto _ : state) {
        ports.cycle.hostTime += frames;
        tolvan::TolvanTapProvider::runCycle(handle, render, ports.cycle);
        benchmark::DoNotOptimize(ports.outPorts[0].data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * frames);
    state.SetLabel("frames per item");
}

void workerCycle(benchmark::State& state)
{
    runWorkerCycle(state, 2);
}

BENCHMARK(workerCycle)
    ->ArgNames({"chain", "frames"})
    ->Args({static_cast<int>(Chain::empty), 256})
    ->Args({static_cast<int>(Chain::equaliser), 256})
    ->Args({static_cast<int>(Chain::lv2Gain), 256})
    ->Args({static_cast<int>(Chain::listening), 256});

// The same to a mono device's one port.
void workerCycleMono(benchmark::State& state)
{
    runWorkerCycle(state, 1);
}

BENCHMARK(workerCycleMono)
    ->ArgNames({"chain", "frames"})
    ->Args({static_cast<int>(Chain::empty), 256})
    ->Args({static_cast<int>(Chain::listening), 256});

} // namespace
