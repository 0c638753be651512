// A fader step as the listener hears it, rendered offline by a tap worker's
// renderer at 48 kHz with no graph: the step x0.25 -> x1 (the fader from
// 50 % to 100 %) and back, the new state applied between two cycles as the
// worker applies it.
//
// - timeToTarget/quantum:Q/up:U: the time from the step's first frame to
//   the first frame from which the gain stays within 0.1 dB of its target
//   (`ms_to_target`). PipeWire's own change of a stream's channelVolumes
//   takes effect whole at the cycle it reaches, so whatever this adds is
//   what a controlled application's fader takes beyond it (goal 3 ms).
// - spectrum/quantum:Q: a 3 kHz tone at full scale through the up step at
//   the middle of 8,192 frames (170 ms), in a Blackman-Harris window: the
//   highest component farther than 1.5 kHz from the tone (a level change in
//   2 ms spreads the tone over about 1 kHz either side of it)
//   (`worst_outside_band_db`, at `worst_hz`) and the energy above that band
//   (`energy_above_band_db`), both against the tone at full level, beside
//   the same figures for the step made whole at a cycle's start
//   (`instant_...`, as PipeWire's own change does): a click spreads over
//   every frequency, zipper noise shows as lines at the rate of its steps.
//   Goal: nothing above -80 dB outside the band.
//
// The time measured is the CPU time to render the step's buffers.
//   build/default/Benchmarks/FaderRampBench

#include "TapWorker/AppRenderer.hpp"

#include "TestSupport/GainStepSpectrum.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace tolvan;

constexpr double sampleRate = 48000.0;
constexpr std::size_t window = 8192;
// On a bin of the window, so the tone's own leakage stays below the window's
// sidelobes.
constexpr double toneHz = 512 * sampleRate / static_cast<double>(window);
constexpr double bandHz = 1500.0;

TapWorkerState atVolume(double volume)
{
    TapWorkerState state;
    state.app.id = "com.example.player";
    state.app.displayName = "Player";
    state.app.volume = volume;
    state.sampleRate = sampleRate;
    return state;
}

// Renders `mono` (both channels alike) in cycles of `quantum` frames and
// answers the left channel; `stepAt` frames in (a whole number of cycles)
// the renderer is given the state at `after`.
std::vector<float> renderStep(const std::vector<float>& mono, std::size_t quantum, std::size_t stepAt, double before,
                              double after)
{
    AppRenderer renderer(atVolume(before), {});
    std::vector<float> left = mono;
    std::vector<float> right = mono;
    double hostTime = 1000.0;
    for (std::size_t start = 0; start < mono.size(); start += quantum) {
        if (start == stepAt) renderer.apply(atVolume(after));
        const std::size_t n = std::min(quantum, mono.size() - start);
        float* const channels[2] = {left.data() + start, right.data() + start};
        renderer.render(std::span<float* const>(channels), static_cast<std::int64_t>(n), hostTime);
        hostTime += static_cast<double>(n) / sampleRate;
    }
    return left;
}

void timeToTarget(benchmark::State& state)
{
    const auto quantum = static_cast<std::size_t>(state.range(0));
    const bool up = state.range(1) != 0;
    const double before = up ? 0.5 : 1.0;
    const double after = up ? 1.0 : 0.5;
    const double target = after * after;
    const std::size_t stepAt = 4 * quantum;
    const std::vector<float> ones(stepAt + 16384, 1.0f);
    std::vector<float> gains;
    for (auto _ : state) {
        gains = renderStep(ones, quantum, stepAt, before, after);
        benchmark::DoNotOptimize(gains.data());
    }
    // The first frame after which every frame is within 0.1 dB.
    const double tolerance = std::pow(10.0, 0.1 / 20.0);
    std::size_t settled = gains.size();
    while (settled > stepAt) {
        const double g = gains[settled - 1];
        if (g > target * tolerance || g < target / tolerance) break;
        --settled;
    }
    state.counters["ms_to_target"] = 1000.0 * static_cast<double>(settled - stepAt) / sampleRate;
    state.counters["goal_ms"] = 3.0;
}
BENCHMARK(timeToTarget)
    ->ArgNames({"quantum", "up"})
    ->ArgsProduct({{64, 256, 1024}, {1, 0}})
    ->Unit(benchmark::kMicrosecond);

void spectrum(benchmark::State& state)
{
    const auto quantum = static_cast<std::size_t>(state.range(0));
    std::vector<float> tone(window);
    for (std::size_t i = 0; i < window; ++i)
        tone[i] = static_cast<float>(std::sin(2 * std::numbers::pi * toneHz * static_cast<double>(i) / sampleRate));
    const std::size_t stepAt = window / 2;
    std::vector<float> heard;
    for (auto _ : state) {
        heard = renderStep(tone, quantum, stepAt, 0.5, 1.0);
        benchmark::DoNotOptimize(heard.data());
    }
    std::vector<float> instant = tone;
    for (std::size_t i = 0; i < stepAt; ++i) instant[i] *= 0.25f;

    const auto ours = testing::stepSpectrum(heard, tone, sampleRate, toneHz, bandHz);
    const auto whole = testing::stepSpectrum(instant, tone, sampleRate, toneHz, bandHz);
    state.counters["worst_outside_band_db"] = ours.worstOutsideBandDB;
    state.counters["worst_hz"] = ours.worstOutsideBandHz;
    state.counters["energy_above_band_db"] = ours.energyAboveBandDB;
    state.counters["instant_worst_outside_band_db"] = whole.worstOutsideBandDB;
    state.counters["instant_energy_above_band_db"] = whole.energyAboveBandDB;
    state.counters["goal_db"] = -80.0;
}
BENCHMARK(spectrum)->ArgName("quantum")->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);

} // namespace
