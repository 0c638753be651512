#include "KelmarCore/BundledHeadphoneProfiles.hpp"
#include "KelmarCore/HeadphoneEQ.hpp"

#include "StereoBench.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

using bench::frames;
using bench::sampleRate;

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
    const auto source = bench::tones(0.4);
    bench::runOnCopies(state, source, [&](std::span<float> l, std::span<float> r) { eq.process(l, r); });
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
