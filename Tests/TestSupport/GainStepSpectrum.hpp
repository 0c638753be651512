#pragma once

// What a gain step does to a steady tone, seen in its spectrum: the tone
// is rendered through the step, a Blackman-Harris window (sidelobes at
// -92 dB) is centred on it, and the spectrum (KISS FFT) is read outside the
// tone's band. A level change of a tone, however smooth, spreads some of it
// around the tone (the tone times the gain's own spectrum); a step with a
// click spreads it over every frequency, -6 dB an octave, and one with
// zipper noise in lines at the rate of its steps. Everything here is
// measured against the tone at full level in the same window.

#include <kissfft/kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <span>
#include <vector>

namespace tolvan::testing {

struct StepSpectrum {
    // The highest component farther than the band from the tone, in dB
    // against the tone at full level.
    double worstOutsideBandDB = 0;
    // Where it lies, in Hz.
    double worstOutsideBandHz = 0;
    // The energy above the tone's band, in dB against the full tone's.
    double energyAboveBandDB = 0;
};

// The magnitudes of the windowed block's spectrum, bins 0 to N/2.
inline std::vector<double> windowedMagnitudes(std::span<const float> block)
{
    const std::size_t n = block.size();
    struct FreeConfig {
        void operator()(kiss_fftr_cfg config) const { std::free(config); }
    };
    const std::unique_ptr<std::remove_pointer_t<kiss_fftr_cfg>, FreeConfig> plan(
        kiss_fftr_alloc(static_cast<int>(n), 0, nullptr, nullptr));
    std::vector<kiss_fft_scalar> in(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
        const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
        in[i] = static_cast<kiss_fft_scalar>(w * block[i]);
    }
    std::vector<kiss_fft_cpx> out(n / 2 + 1);
    kiss_fftr(plan.get(), in.data(), out.data());
    std::vector<double> magnitudes(out.size());
    for (std::size_t k = 0; k < out.size(); ++k) magnitudes[k] = std::hypot(out[k].r, out[k].i);
    return magnitudes;
}

// `stepped` is a tone of `toneHz` at `sampleRate`, at most full scale,
// through a gain step at its middle, a power of two frames long; `full` the
// same tone at full level, unchanged.
inline StepSpectrum stepSpectrum(std::span<const float> stepped, std::span<const float> full, double sampleRate,
                                 double toneHz, double bandHz)
{
    const auto heard = windowedMagnitudes(stepped);
    const auto reference = windowedMagnitudes(full);
    const double binHz = sampleRate / static_cast<double>(stepped.size());
    const double peak = *std::max_element(reference.begin(), reference.end());
    double fullEnergy = 0;
    for (const double m : reference) fullEnergy += m * m;

    StepSpectrum result;
    result.worstOutsideBandDB = -400;
    double above = 0;
    for (std::size_t k = 0; k < heard.size(); ++k) {
        const double hz = static_cast<double>(k) * binHz;
        if (std::fabs(hz - toneHz) <= bandHz) continue;
        const double db = 20 * std::log10(std::max(heard[k] / peak, 1e-20));
        if (db > result.worstOutsideBandDB) {
            result.worstOutsideBandDB = db;
            result.worstOutsideBandHz = hz;
        }
        if (hz > toneHz) above += heard[k] * heard[k];
    }
    result.energyAboveBandDB = 10 * std::log10(std::max(above / fullEnergy, 1e-40));
    return result;
}

} // namespace tolvan::testing
