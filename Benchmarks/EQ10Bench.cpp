#include "KelmarCore/EQ10.hpp"
#include "KelmarCore/EQPresets.hpp"

#include "StereoBench.hpp"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bench::frames;
using bench::sampleRate;

// Every band in use ("Acoustic" has no flat band) and a preamp. The
// comparison with another equaliser (Benchmarks/eq-vs-sox) gives it the same
// bands and preamp.
kelmar::EQ10Settings benchSettings()
{
    auto settings = kelmar::EQPresets::named("Acoustic")->settings;
    settings.preampDB = -3.0;
    return settings;
}

void BM_EQ10(benchmark::State& state)
{
    kelmar::EQ10 eq;
    eq.configure(benchSettings(), sampleRate);
    const auto source = bench::tones(0.4);
    bench::runOnCopies(state, source, [&](std::span<float> l, std::span<float> r) { eq.process(l, r); });
}
BENCHMARK(BM_EQ10);

// An inactive equaliser must cost next to nothing.
void BM_EQ10Inactive(benchmark::State& state)
{
    kelmar::EQ10 eq;
    eq.configure(kelmar::EQ10Settings::flat(), sampleRate);
    auto block = bench::tones(0.4);
    for (auto _ : state) {
        eq.process(block.l(), block.r());
        benchmark::DoNotOptimize(block.left.data());
    }
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_EQ10Inactive);

// The whole of a stereo WAV file ($EQ10_BENCH_INPUT) through the equaliser in
// 512-frame buffers, each pass on a fresh copy; registered only when the
// variable names a file.
void BM_EQ10File(benchmark::State& state, const std::string& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr || info.channels != 2) {
        if (file != nullptr) sf_close(file);
        state.SkipWithError("EQ10_BENCH_INPUT must name a stereo audio file");
        return;
    }
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames) * 2);
    sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    // The file's frames as the graph would hand them: one channel each.
    bench::Stereo source{std::vector<float>(std::size_t(info.frames)), std::vector<float>(std::size_t(info.frames))};
    for (std::size_t f = 0; f < source.left.size(); ++f) {
        source.left[f] = interleaved[2 * f];
        source.right[f] = interleaved[2 * f + 1];
    }
    kelmar::EQ10 eq;
    eq.configure(benchSettings(), info.samplerate);
    auto block = source;
    for (auto _ : state) {
        state.PauseTiming();
        block.copyFrom(source);
        state.ResumeTiming();
        for (std::size_t start = 0; start < block.left.size(); start += frames) {
            const std::size_t n = std::min(frames, block.left.size() - start);
            eq.process(block.l().subspan(start, n), block.r().subspan(start, n));
        }
        benchmark::DoNotOptimize(block.left.data());
        benchmark::DoNotOptimize(block.right.data());
        benchmark::ClobberMemory();
    }
    // The same equaliser as a chain of effects of the other program: the
    // preamp, then one peaking band per centre frequency at the same q.
    std::ostringstream effects;
    effects << "gain " << benchSettings().preampDB;
    for (std::size_t band = 0; band < kelmar::EQ10::bandFrequencies.size(); ++band)
        effects << " equalizer " << kelmar::EQ10::bandFrequencies[band] << ' ' << kelmar::EQ10::bandQ << "q "
                << benchSettings().bandGainsDB[band];
    state.SetLabel(effects.str());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * info.frames);
    state.counters["ns_per_frame"] = benchmark::Counter(double(state.iterations()) * double(info.frames),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

const bool fileBenchmarkRegistered = [] {
    const char* path = std::getenv("EQ10_BENCH_INPUT");
    if (path == nullptr || *path == '\0') return false;
    benchmark::RegisterBenchmark("BM_EQ10File", BM_EQ10File, std::string(path))->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace
