#include "KelmarCore/EQ10.hpp"
#include "KelmarCore/EQPresets.hpp"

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

// Every band in use ("Acoustic" has no flat band) and a preamp.
void BM_EQ10(benchmark::State& state)
{
    kelmar::EQ10 eq;
    auto settings = kelmar::EQPresets::named("Acoustic")->settings;
    settings.preampDB = -3.0;
    eq.configure(settings, sampleRate);
    const auto source = programme();
    auto buffer = source;
    for (auto _ : state) {
        eq.process(buffer);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
        // Keep the level steady: feed the same programme each time.
        std::copy(source.begin(), source.end(), buffer.begin());
    }
    state.SetItemsProcessed(state.iterations() * frames);
    state.counters["ns_per_frame"] = benchmark::Counter(
        double(state.iterations() * frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EQ10);

// An inactive equaliser must cost next to nothing.
void BM_EQ10Inactive(benchmark::State& state)
{
    kelmar::EQ10 eq;
    eq.configure(kelmar::EQ10Settings::flat(), sampleRate);
    auto buffer = programme();
    for (auto _ : state) {
        eq.process(buffer);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_EQ10Inactive);

} // namespace
