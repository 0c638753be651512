#include "KelmarCore/BundledHeadphoneProfiles.hpp"
#include "KelmarCore/HeadphoneEQ.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr std::size_t frames = 512;
constexpr double sampleRate = 48000.0;

std::vector<float> programme()
{
    std::vector<float> buffer(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        buffer[2 * i] = static_cast<float>(0.4 * std::sin(0.031 * double(i)));
        buffer[2 * i + 1] = static_cast<float>(0.3 * std::sin(0.017 * double(i)));
    }
    return buffer;
}

// A profile of `state.range(0)` peaking filters (a typical imported profile
// has ten; the built-in ones five).
kelmar::HeadphoneProfile profileWith(std::int64_t filters)
{
    kelmar::HeadphoneProfile p{"bench", "bench", -4.0, {}};
    for (std::int64_t i = 0; i < filters; ++i)
        p.filters.push_back({kelmar::ParametricFilter::Kind::peaking, 40.0 * double(i + 1) * double(i + 1),
                             (i % 2 ? 2.5 : -3.0), 1.4});
    return p;
}

void run(benchmark::State& state, const kelmar::HeadphoneProfile& profile)
{
    kelmar::HeadphoneEQ eq;
    eq.configure(profile, sampleRate, true);
    const auto source = programme();
    auto buffer = source;
    for (auto _ : state) {
        eq.process(buffer);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
        std::copy(source.begin(), source.end(), buffer.begin());
    }
    state.SetItemsProcessed(state.iterations() * frames);
    state.counters["ns_per_frame"] = benchmark::Counter(
        double(state.iterations() * frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_HeadphoneEQBuiltIn(benchmark::State& state)
{
    run(state, kelmar::BundledHeadphoneProfiles::all()[0]);
}
BENCHMARK(BM_HeadphoneEQBuiltIn);

void BM_HeadphoneEQFilters(benchmark::State& state)
{
    run(state, profileWith(state.range(0)));
}
BENCHMARK(BM_HeadphoneEQFilters)->Arg(0)->Arg(10)->Arg(20);

} // namespace
