// Cost of the global listening stage (equaliser, balancer, ceiling) on
// 512-frame planar stereo blocks at 48 kHz; "ns_per_frame" is the time
// per stereo frame. Runs the eight default bands all in use, and the largest
// equaliser (sixteen bands).

#include "KelmarCore/GlobalListeningProcessor.hpp"

#include "StereoBench.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

using namespace kelmar;

using bench::frames;
using bench::sampleRate;

GlobalListeningSettings withBands(std::size_t count)
{
    std::vector<ListeningEQBand> bands;
    if (count == 8) {
        bands = ListeningEQSettings::flat().bands;
        for (std::size_t i = 0; i < bands.size(); ++i) {
            bands[i].enabled = true;
            bands[i].gainDB = (i % 2 ? 2.5 : -1.5);
        }
    } else {
        for (std::size_t i = 0; i < count; ++i)
            bands.emplace_back("b" + std::to_string(i), ListeningFilterKind::bell, 30.0 * std::pow(1.55, double(i)),
                i % 2 ? 2.0 : -2.0, 1.4, true);
    }
    return GlobalListeningSettings(true, ListeningEQSettings(bands), ListeningBalancerSettings(true, -20, 60), {});
}

void run(benchmark::State& state, const GlobalListeningSettings& settings)
{
    GlobalListeningProcessor stage(settings, sampleRate);
    bench::runOnCopies(state, bench::tones(0.4), [&](std::span<float> l, std::span<float> r) {
        stage.processBeforePlugins(l, r);
        stage.processAfterPlugins(l, r);
    });
}

void BM_GlobalListeningEightBands(benchmark::State& state)
{
    run(state, withBands(8));
}
BENCHMARK(BM_GlobalListeningEightBands);

void BM_GlobalListeningSixteenBands(benchmark::State& state)
{
    run(state, withBands(16));
}
BENCHMARK(BM_GlobalListeningSixteenBands);

} // namespace
