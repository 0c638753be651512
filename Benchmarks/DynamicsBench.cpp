// Cost of each dynamics processor on 512-frame planar stereo blocks at
// 48 kHz; "ns_per_frame" is the time per stereo frame.

#include "KelmarCore/BalancePan.hpp"
#include "KelmarCore/LevelMeter.hpp"
#include "KelmarCore/MagicLeveler.hpp"
#include "KelmarCore/NoiseSuppressor.hpp"
#include "KelmarCore/OneKnobCompressor.hpp"
#include "KelmarCore/OverdriveLimiter.hpp"
#include "KelmarCore/SteadyVolume.hpp"

#include "StereoBench.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using bench::frames;
using bench::sampleRate;

// Two tones whose loudness swells over a few buffers, so the detectors keep
// moving between attack and release; the same programme every iteration.
template <class Process>
void run(benchmark::State& state, double level, Process&& process)
{
    bench::runOnCopies(state, bench::tones(level, 0.004), process);
}

// Full amount: most samples are above the knee and pay for the gain.
void BM_Compressor(benchmark::State& state)
{
    kelmar::OneKnobCompressor compressor;
    compressor.configure(kelmar::CompressorSettings(1.0, kelmar::CompressorVoicing::voice, true), sampleRate);
    run(state, 0.5, [&](std::span<float> l, std::span<float> r) { compressor.process(l, r); });
}
BENCHMARK(BM_Compressor);

// The chain's boost: x4 into a loud programme, limiting most of the time.
void BM_OverdriveBoost(benchmark::State& state)
{
    kelmar::OverdriveLimiter limiter;
    limiter.configure(kelmar::OverdriveSettings(4.0), sampleRate, 0.0, false);
    run(state, 0.5, [&](std::span<float> l, std::span<float> r) { limiter.process(l, r); });
}
BENCHMARK(BM_OverdriveBoost);

// The 2 ms look-ahead ceiling as the leveller uses it.
void BM_OverdriveLookahead(benchmark::State& state)
{
    kelmar::OverdriveLimiter limiter;
    limiter.configure(kelmar::OverdriveSettings(2.0), sampleRate, 2.0, true);
    run(state, 0.5, [&](std::span<float> l, std::span<float> r) { limiter.process(l, r); });
}
BENCHMARK(BM_OverdriveLookahead);

void BM_Leveler(benchmark::State& state)
{
    kelmar::MagicLeveler leveler;
    leveler.configure(kelmar::LevelerSettings(1.0, true), sampleRate);
    run(state, 0.1, [&](std::span<float> l, std::span<float> r) { leveler.process(l, r); });
}
BENCHMARK(BM_Leveler);

void BM_BalancePan(benchmark::State& state)
{
    kelmar::BalancePan pan;
    pan.configure(kelmar::BalancePanSettings(0.4, true));
    run(state, 0.5, [&](std::span<float> l, std::span<float> r) { pan.process(l, r); });
}
BENCHMARK(BM_BalancePan);

// Amount 1: expanding a quiet programme, hiss shelf on.
void BM_NoiseSuppressor(benchmark::State& state)
{
    kelmar::NoiseSuppressor ns;
    ns.configure(kelmar::NoiseSuppressorSettings(1.0, true), sampleRate);
    run(state, 0.02, [&](std::span<float> l, std::span<float> r) { ns.process(l, r); });
}
BENCHMARK(BM_NoiseSuppressor);

// Amount 0.5: no hiss shelf, programme above the threshold.
void BM_NoiseSuppressorNoShelf(benchmark::State& state)
{
    kelmar::NoiseSuppressor ns;
    ns.configure(kelmar::NoiseSuppressorSettings(0.5, true), sampleRate);
    run(state, 0.5, [&](std::span<float> l, std::span<float> r) { ns.process(l, r); });
}
BENCHMARK(BM_NoiseSuppressorNoShelf);

// Alternating loud and quiet buffers keep a reduction in force.
void BM_SteadyVolume(benchmark::State& state)
{
    kelmar::SteadyVolume sv;
    sv.configure(sampleRate);
    const auto quiet = bench::tones(0.05, 0.004);
    const auto loud = bench::tones(0.8, 0.004);
    auto block = quiet;
    for (int i = 0; i < 400; ++i) {
        sv.process(block.l(), block.r());
        block.copyFrom(quiet);
    }
    bool flip = false;
    for (auto _ : state) {
        sv.process(block.l(), block.r());
        benchmark::DoNotOptimize(block.left.data());
        benchmark::DoNotOptimize(block.right.data());
        benchmark::ClobberMemory();
        block.copyFrom((flip = !flip) ? loud : quiet);
    }
    bench::reportPerFrame(state);
}
BENCHMARK(BM_SteadyVolume);

void BM_LevelMeter(benchmark::State& state)
{
    kelmar::LevelMeter meter(0.6f, 0.08f);
    auto block = bench::tones(0.5, 0.004);
    const float* const channels[2] = {block.left.data(), block.right.data()};
    for (auto _ : state) {
        meter.process(std::span<const float* const>(channels), frames);
        benchmark::DoNotOptimize(meter.rms());
    }
    bench::reportPerFrame(state);
}
BENCHMARK(BM_LevelMeter);

} // namespace
