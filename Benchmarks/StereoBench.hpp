#pragma once

// What the per-frame audio benchmarks share: 512-frame planar stereo blocks
// (two channels, as the graph's ports give them) at 48 kHz, a steady test
// programme, and the cost reported in nanoseconds per stereo frame.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

namespace bench {

inline constexpr std::size_t frames = 512;
inline constexpr double sampleRate = 48000.0;

// A stereo block: its left and right channels, `frames` samples each.
struct Stereo {
    std::vector<float> left;
    std::vector<float> right;

    std::span<float> l() { return left; }
    std::span<float> r() { return right; }
    void copyFrom(const Stereo& other)
    {
        std::copy(other.left.begin(), other.left.end(), left.begin());
        std::copy(other.right.begin(), other.right.end(), right.begin());
    }
};

// Two tones, one per channel, at `level`; a non-zero `swellRate` lets the
// loudness rise and fall over a few buffers so detectors have work to do.
inline Stereo tones(double level, double swellRate = 0.0)
{
    Stereo block{std::vector<float>(frames), std::vector<float>(frames)};
    for (std::size_t i = 0; i < frames; ++i) {
        const double swell = swellRate > 0 ? 0.6 + 0.4 * std::sin(swellRate * double(i)) : 1.0;
        block.left[i] = static_cast<float>(level * swell * std::sin(0.031 * double(i)));
        block.right[i] = static_cast<float>(level * swell * std::sin(0.017 * double(i) + 0.5));
    }
    return block;
}

// Items processed and "ns_per_frame" for the iterations run so far.
inline void reportPerFrame(benchmark::State& state)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames));
    state.counters["ns_per_frame"] = benchmark::Counter(double(state.iterations() * frames),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Runs `process(left, right)` each iteration on a fresh copy of `source`, so
// the level stays steady, and reports the cost per frame.
template <class Process>
void runOnCopies(benchmark::State& state, const Stereo& source, Process&& process)
{
    auto block = source;
    for (auto _ : state) {
        process(block.l(), block.r());
        benchmark::DoNotOptimize(block.left.data());
        benchmark::DoNotOptimize(block.right.data());
        benchmark::ClobberMemory();
        block.copyFrom(source);
    }
    reportPerFrame(state);
}

} // namespace bench
