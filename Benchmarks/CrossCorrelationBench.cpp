#include "KelmarCore/CrossCorrelation.hpp"
#include "KelmarCore/LatencyAnalysis.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

// Two 2^16-sample recordings of one noise source, the second 123 samples
// late: the lag measured by FFT cross-correlation against the time-domain
// search, over a growing lag range (the argument is maxLag).

namespace {

constexpr std::size_t length = 1 << 16;
constexpr std::int64_t delay = 123;

struct Recordings {
    std::vector<float> a, b;
    Recordings() : a(length), b(length)
    {
        std::mt19937 engine(42);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        std::vector<float> source(length + delay);
        for (auto& s : source) s = dist(engine);
        for (std::size_t i = 0; i < length; ++i) {
            a[i] = source[i + delay];
            b[i] = source[i];
        }
    }
};

const Recordings& recordings()
{
    static const Recordings value;
    return value;
}

void BM_LagByFFT(benchmark::State& state)
{
    const auto& r = recordings();
    for (auto _ : state) benchmark::DoNotOptimize(kelmar::CrossCorrelation::measure(r.a, r.b, state.range(0)));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(length));
}

void BM_LagByTimeDomain(benchmark::State& state)
{
    const auto& r = recordings();
    for (auto _ : state) benchmark::DoNotOptimize(kelmar::LatencyAnalysis::lag(r.a, r.b, state.range(0)));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(length));
}

} // namespace

BENCHMARK(BM_LagByFFT)->Arg(480)->Arg(4800)->Arg(length - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LagByTimeDomain)->Arg(480)->Arg(4800)->Unit(benchmark::kMillisecond);
// The whole lag range in the time domain is quadratic: once is enough.
BENCHMARK(BM_LagByTimeDomain)->Arg(length - 1)->Iterations(1)->Unit(benchmark::kMillisecond);
