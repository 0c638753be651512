#pragma once

// What the per-frame audio benchmarks share: 512-frame interleaved stereo
// buffers at 48 kHz, a steady test programme, and the cost reported in
// nanoseconds per stereo frame.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace bench {

inline constexpr std::size_t frames = 512;
inline constexpr double sampleRate = 48000.0;

// Two tones, one per channel, at `level`; a non-zero `swellRate` lets the
// loudness rise and fall over a few buffers so detectors have work to do.
inline std::vector<float> tones(double level, double swellRate = 0.0)
{
    std::vector<float> buffer(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const double swell = swellRate > 0 ? 0.6 + 0.4 * std::sin(swellRate * double(i)) : 1.0;
        buffer[2 * i] = static_cast<float>(level * swell * std::sin(0.031 * double(i)));
        buffer[2 * i + 1] = static_cast<float>(level * swell * std::sin(0.017 * double(i) + 0.5));
    }
    return buffer;
}

// Items processed and "ns_per_frame" for the iterations run so far.
inline void reportPerFrame(benchmark::State& state)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames));
    state.counters["ns_per_frame"] = benchmark::Counter(double(state.iterations() * frames),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Runs `process(buffer)` each iteration on a fresh copy of `source`, so the
// level stays steady, and reports the cost per frame.
template <class Process>
void runOnCopies(benchmark::State& state, const std::vector<float>& source, Process&& process)
{
    auto buffer = source;
    for (auto _ : state) {
        process(buffer);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
        std::copy(source.begin(), source.end(), buffer.begin());
    }
    reportPerFrame(state);
}

} // namespace bench
