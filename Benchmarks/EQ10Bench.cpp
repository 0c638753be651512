#include "KelmarCore/EQ10.hpp"
#include "KelmarCore/EQPresets.hpp"

#include "StereoBench.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

using bench::frames;
using bench::sampleRate;

// Every band in use ("Acoustic" has no flat band) and a preamp.
void BM_EQ10(benchmark::State& state)
{
    kelmar::EQ10 eq;
    auto settings = kelmar::EQPresets::named("Acoustic")->settings;
    settings.preampDB = -3.0;
    eq.configure(settings, sampleRate);
    const auto source = bench::tones(0.4);
    bench::runOnCopies(state, source, [&](std::vector<float>& buffer) { eq.process(buffer); });
}
BENCHMARK(BM_EQ10);

// An inactive equaliser must cost next to nothing.
void BM_EQ10Inactive(benchmark::State& state)
{
    kelmar::EQ10 eq;
    eq.configure(kelmar::EQ10Settings::flat(), sampleRate);
    auto buffer = bench::tones(0.4);
    for (auto _ : state) {
        eq.process(buffer);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_EQ10Inactive);

} // namespace
