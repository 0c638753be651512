// What many controlled applications cost, on an in-process world with N
// playing applications (so the time is the work itself, not the socket's),
// each reported with its fitted complexity, which must stay about N:
// `audioSnapshot` is one reading of every audio process, as the service's
// discovery makes it every few seconds and whenever a process starts
// playing; `worldCycle` is one audio cycle of the simulated machine when
// every application has its own tap, aggregate and running IOProc (as each
// has a tap worker).

#include "PlayingApplications.hpp"
#include "TapWorker/TolvanTapProvider.hpp"

#include "Platform/Audio/AudioHardware.hpp"
#include "Simulated/AudioHost/LocalHardware.hpp"
#include "Simulated/AudioHost/World.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {

namespace audio = platform::audio;

std::string appID(std::int64_t i) { return "com.example.app" + std::to_string(i); }

// A world of `count` applications each playing a tone, current while it lives.
struct PlayingWorld {
    explicit PlayingWorld(std::int64_t count)
    {
        world->addDefaultHardware();
        audio::setCurrentPropertyHardware(hardware);
        for (std::int64_t i = 0; i < count; ++i) bench::addPlayingApplication(*world, appID(i), "App " + std::to_string(i));
    }
    ~PlayingWorld() { audio::setCurrentPropertyHardware(previous); }

    std::shared_ptr<audio::PropertyHardware> previous = audio::currentPropertyHardware();
    std::shared_ptr<audio::World> world = std::make_shared<audio::World>(audio::World::ClockMode::manual, 48000, 512);
    std::shared_ptr<audio::LocalHardware> hardware = std::make_shared<audio::LocalHardware>(world);
};

void BM_audioSnapshot(benchmark::State& state)
{
    PlayingWorld machine(state.range(0));
    for (auto _ : state) {
        auto snapshot = tolvan::AudioQueries(machine.hardware, machine.hardware).audioSnapshot();
        benchmark::DoNotOptimize(snapshot);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_audioSnapshot)->Arg(30)->Arg(100)->Arg(300)->Arg(1000)->Complexity();

void BM_worldCycle(benchmark::State& state)
{
    PlayingWorld machine(state.range(0));
    const auto taps = tolvan::TolvanTapProvider::make(machine.hardware, machine.hardware);
    taps->render = [](const std::string&, std::span<float* const>, std::int64_t, std::uint64_t) {};
    std::vector<tolvan::TapHandle> handles;
    for (std::int64_t i = 0; i < state.range(0); ++i) handles.push_back(taps->createTap(appID(i)));
    for (auto _ : state) machine.world->advance(512.0 / 48000.0);
    for (const auto& handle : handles)
        if (handle) taps->destroyTap(handle);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_worldCycle)->Arg(30)->Arg(100)->Arg(300)->Complexity();

} // namespace
