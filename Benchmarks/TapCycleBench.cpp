// One I/O cycle of a process tap: capture to interleaved stereo with gain
// compensation, an in-place render closure, the level meter and the output
// mapping. Reported per frame at the tap's usual buffer sizes: from one
// interleaved buffer to another (the simulated host), and from the graph's
// mono ports to the device's (PipeWire).

#include "TolvanService/TolvanTapProvider.hpp"

#include "Platform/Audio/AudioTypes.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

namespace ca = platform::audio;

void tapCycle(benchmark::State& state)
{
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    const auto outputChannels = static_cast<std::uint32_t>(state.range(1));
    std::vector<float> input(2 * frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
        input[2 * i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
        input[2 * i + 1] = 0.25f * std::cos(0.05f * static_cast<float>(i));
    }
    std::vector<float> output(outputChannels * frames);
    ca::AudioBuffer in{2, static_cast<std::uint32_t>(input.size() * sizeof(float)), input.data()};
    ca::AudioBuffer out{outputChannels, static_cast<std::uint32_t>(output.size() * sizeof(float)), output.data()};
    ca::AudioBufferList inList{1, &in};
    ca::AudioBufferList outList{1, &out};
    ca::AudioTimeStamp now;
    now.mFlags = ca::kAudioTimeStampHostTimeValid;

    tolvan::TolvanTapHandle handle("com.example.player");
    handle.tapGainCompensation = 4.0f;
    // Room for the largest buffer, as createTap gives it.
    handle.renderBuffer.assign(2 * 8192, 0.0f);
    const tolvan::TolvanTapProvider::RenderFunction render
        = [](const std::string&, std::span<float> buffer, std::int64_t, std::uint64_t) {
              for (float& s : buffer) s *= 0.8f;
          };
    for (auto _ : state) {
        now.mHostTime += frames;
        tolvan::TolvanTapProvider::runCycle(handle, render, now, inList, outList);
        benchmark::DoNotOptimize(output.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * frames);
    state.SetLabel("frames per item");
}

BENCHMARK(tapCycle)->Args({128, 2})->Args({512, 2})->Args({512, 8});

// The whole cycle as the graph runs it: the tap's channels arrive on mono
// ports and leave on the device's, handed to the cycle as they are.
void portsCycle(benchmark::State& state)
{
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    const auto outputChannels = static_cast<std::uint32_t>(state.range(1));
    std::vector<std::vector<float>> inPorts(2, std::vector<float>(frames));
    for (std::uint32_t i = 0; i < frames; ++i) {
        inPorts[0][i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
        inPorts[1][i] = 0.25f * std::cos(0.05f * static_cast<float>(i));
    }
    std::vector<std::vector<float>> outPorts(outputChannels, std::vector<float>(frames));
    const auto bytes = static_cast<std::uint32_t>(frames * sizeof(float));
    std::vector<ca::AudioBuffer> in, out;
    for (auto& port : inPorts) in.push_back({1, bytes, port.data()});
    for (auto& port : outPorts) out.push_back({1, bytes, port.data()});
    ca::AudioBufferList inList{static_cast<std::uint32_t>(in.size()), in.data()};
    ca::AudioBufferList outList{static_cast<std::uint32_t>(out.size()), out.data()};
    ca::AudioTimeStamp now;
    now.mFlags = ca::kAudioTimeStampHostTimeValid;

    tolvan::TolvanTapHandle handle("com.example.player");
    handle.tapGainCompensation = 4.0f;
    handle.tapChannels = 2;
    handle.renderBuffer.assign(2 * 8192, 0.0f);
    const tolvan::TolvanTapProvider::RenderFunction render
        = [](const std::string&, std::span<float> buffer, std::int64_t, std::uint64_t) {
              for (float& s : buffer) s *= 0.8f;
          };
    for (auto _ : state) {
        now.mHostTime += frames;
        tolvan::TolvanTapProvider::runCycle(handle, render, now, inList, outList);
        benchmark::DoNotOptimize(outPorts[0].data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * frames);
    state.SetLabel("frames per item");
}

BENCHMARK(portsCycle)->Args({128, 2})->Args({512, 2})->Args({512, 8});

} // namespace
