// Cost of a full per-application effect chain on 512-frame planar stereo
// blocks at 48 kHz: ten-band equaliser, compressor, leveller, balance, noise
// suppressor, headphone equaliser and the output boost, every stage active.
// "ns_per_frame" is the time per stereo frame; the budget is 200 ns.

#include "KelmarCore/BalancePan.hpp"
#include "KelmarCore/EQ10.hpp"
#include "KelmarCore/EQPresets.hpp"
#include "KelmarCore/HeadphoneEQ.hpp"
#include "KelmarCore/MagicLeveler.hpp"
#include "KelmarCore/NoiseSuppressor.hpp"
#include "KelmarCore/OneKnobCompressor.hpp"
#include "KelmarCore/OverdriveLimiter.hpp"

#include "StereoBench.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using bench::frames;
using bench::sampleRate;

bench::Stereo programme(std::size_t offset)
{
    bench::Stereo block{std::vector<float>(frames), std::vector<float>(frames)};
    for (std::size_t k = 0; k < frames; ++k) {
        const double i = double(offset + k);
        const double swell = 0.6 + 0.4 * std::sin(0.0007 * i);
        block.left[k] = static_cast<float>(0.3 * swell * (std::sin(0.031 * i) + 0.3 * std::sin(0.41 * i)));
        block.right[k] = static_cast<float>(0.3 * swell * (std::sin(0.017 * i) + 0.3 * std::sin(0.53 * i)));
    }
    return block;
}

// A typical imported profile: ten peaking filters and a preamp.
kelmar::HeadphoneProfile headphoneProfile()
{
    kelmar::HeadphoneProfile p{"bench", "bench", -4.0, {}};
    for (int i = 0; i < 10; ++i)
        p.filters.push_back({kelmar::ParametricFilter::Kind::peaking, 40.0 * double(i + 1) * double(i + 1),
                             (i % 2 ? 2.5 : -3.0), 1.4});
    return p;
}

struct Chain {
    kelmar::EQ10 eq;
    kelmar::OneKnobCompressor compressor;
    kelmar::MagicLeveler leveler;
    kelmar::BalancePan balance;
    kelmar::NoiseSuppressor noiseSuppressor;
    kelmar::HeadphoneEQ headphones;
    kelmar::OverdriveLimiter boost;

    Chain()
    {
        auto eqSettings = kelmar::EQPresets::named("Acoustic")->settings;
        eqSettings.preampDB = -3.0;
        eq.configure(eqSettings, sampleRate);
        compressor.configure(kelmar::CompressorSettings(0.6, kelmar::CompressorVoicing::music, true), sampleRate);
        leveler.configure(kelmar::LevelerSettings(0.7, true), sampleRate);
        balance.configure(kelmar::BalancePanSettings(-0.2, true));
        noiseSuppressor.configure(kelmar::NoiseSuppressorSettings(0.8, true), sampleRate);
        headphones.configure(headphoneProfile(), sampleRate, true);
        boost.configure(kelmar::OverdriveSettings(2.0), sampleRate, 0.0, false);
    }

    void process(std::span<float> l, std::span<float> r) noexcept
    {
        eq.process(l, r);
        compressor.process(l, r);
        leveler.process(l, r);
        balance.process(l, r);
        noiseSuppressor.process(l, r);
        headphones.process(l, r);
        boost.process(l, r);
    }
};

void BM_FullEffectChain(benchmark::State& state)
{
    Chain chain;
    // A few seconds of programme cycled through, so the detectors see a
    // moving level rather than one repeated buffer.
    std::vector<bench::Stereo> sources;
    for (std::size_t b = 0; b < 64; ++b) sources.push_back(programme(b * frames));
    auto block = sources[0];
    std::size_t next = 0;
    for (auto _ : state) {
        chain.process(block.l(), block.r());
        benchmark::DoNotOptimize(block.left.data());
        benchmark::DoNotOptimize(block.right.data());
        benchmark::ClobberMemory();
        next = (next + 1) % sources.size();
        block.copyFrom(sources[next]);
    }
    bench::reportPerFrame(state);
}
BENCHMARK(BM_FullEffectChain);

} // namespace
