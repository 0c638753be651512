// One reading of every audio process, as the service's discovery makes it
// every few seconds and whenever a process starts playing, on a machine
// with N playing applications (in-process world, so the time is the
// reading's own work, not the socket's). The reading's cost must grow in
// proportion to N: reported as the fitted complexity.

#include "TolvanService/TolvanTapProvider.hpp"

#include "Platform/CoreAudio/AudioHardware.hpp"
#include "Platform/CoreAudio/LocalHardware.hpp"
#include "Platform/CoreAudio/World.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

namespace ca = platform::coreaudio;

void BM_audioSnapshot(benchmark::State& state)
{
    const auto previous = ca::AudioHardware::current();
    auto world = std::make_shared<ca::World>(ca::World::ClockMode::manual, 48000, 512);
    world->addDefaultHardware();
    ca::AudioHardware::setCurrent(std::make_shared<ca::LocalHardware>(world));
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        ca::ApplicationSpec spec;
        spec.bundleID = "com.example.app" + std::to_string(i);
        spec.name = "App " + std::to_string(i);
        ca::ProcessSpec process;
        process.pid = world->addApplication(spec);
        process.bundleID = spec.bundleID;
        process.signal = ca::ProcessSignal::sine(440, 0.1);
        world->addProcess(process);
    }
    for (auto _ : state) {
        auto snapshot = tolvan::TolvanTapProvider::audioSnapshot();
        benchmark::DoNotOptimize(snapshot);
    }
    state.SetComplexityN(state.range(0));
    ca::AudioHardware::setCurrent(previous);
}
BENCHMARK(BM_audioSnapshot)->Arg(30)->Arg(100)->Arg(300)->Arg(1000)->Complexity();

} // namespace
