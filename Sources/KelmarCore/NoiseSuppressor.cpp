#include "KelmarCore/NoiseSuppressor.hpp"

#include "KelmarCore/Audio.hpp"
#include "KelmarCore/BlockMath.hpp"
#include "KelmarCore/StereoSamples.hpp"

#include <cmath>
#include <cstring>

namespace kelmar {

namespace {

using Pair = double __attribute__((vector_size(16)));

struct Expander {
    double threshold;
    double slopeLessOne;
    double floor;
    double attack;
    double release;

    // Follows one level in dB; a NaN or infinite one holds the envelope
    // instead of poisoning it.
    void follow(double level, double& envelope) const noexcept
    {
        if (std::isfinite(level))
            envelope = blockmath::whenLess(envelope, level, envelope * attack + level * (1.0 - attack),
                                           envelope * release + level * (1.0 - release));
    }

    // The reduction in dB for one envelope value or two side by side (the
    // choice is then made without a branch): 0 at or above the threshold,
    // -120 or below for silence. Its exponential's argument goes to
    // `exponent`.
    template <class T>
    T reductionFor(T envelope, T& exponent) const noexcept
    {
        const T expansion = -(threshold - envelope) * slopeLessOne;
        const T lowest = expansion - expansion + floor;
        const T reduction = floor > expansion ? lowest : expansion;
        const T r = envelope < threshold ? reduction : envelope - envelope;
        exponent = r / Audio::dBPerNeper;
        return r;
    }
};

} // namespace

void NoiseSuppressor::configure(const NoiseSuppressorSettings& settings, double sampleRate) noexcept
{
    const double a = settings.amount;
    active_ = settings.enabled && a > 0.001;
    if (!active_) return;

    thresholdDB_ = 30.0 * a - 60.0;
    slope_ = 3.0 * a + 1.0;
    floorDB_ = -22.0 * a - 18.0;
    attackCoeff_ = std::exp(-1.0 / (sampleRate * 0.003));
    releaseCoeff_ = std::exp(-1.0 / (sampleRate * 0.12));
    hissActive_ = a > 0.5;

    // 0 dB at half amount down to -6 dB at full; the biquad's own guards give
    // the identity for a gain within 0.01 dB of 0 or an unusable rate. The
    // filters' states are kept.
    const double shelfDB = 2.0 * ((a - 0.5) * -6.0);
    hissLeft_.setHighShelf(6000.0, sampleRate, shelfDB, 0.707);
    hissRight_.setHighShelf(6000.0, sampleRate, shelfDB, 0.707);
}

void NoiseSuppressor::reset() noexcept
{
    envelope_ = -120.0;
    hissLeft_.reset();
    hissRight_.reset();
}

void NoiseSuppressor::process(std::span<float> left, std::span<float> right) noexcept
{
    const StereoSamples samples = StereoSamples::of(left, right);
    if (!active_ || samples.left.empty()) return;
    if (hissActive_) {
        run<true>(samples);
    } else {
        run<false>(samples);
    }
}

template <bool withHiss> void NoiseSuppressor::run(StereoSamples samples) noexcept
{
    const Expander expander{thresholdDB_, slope_ - 1.0, floorDB_, attackCoeff_, releaseCoeff_};
    double envelope = envelope_;
    Biquad hissLeft = hissLeft_;
    Biquad hissRight = hissRight_;
    const std::size_t frames = samples.left.size();
    float* const leftSamples = samples.left.data();
    float* const rightSamples = samples.right.data();

    // In blocks: every frame's level at once, then the envelope (the one
    // part that must go frame by frame), then every gain at once, then the
    // shelves on both channels at once (a frame's pair side by side).
    constexpr std::size_t block = 256;
    double levels[block];
    double reductions[block];
    double gains[block];
    double signal[2 * block];
    for (std::size_t start = 0; start < frames; start += block) {
        const std::size_t n = frames - start < block ? frames - start : block;
        const float* const l = leftSamples + start;
        const float* const r = rightSamples + start;
        for (std::size_t i = 0; i < n; ++i) {
            const double al = std::fabs(double(l[i])), ar = std::fabs(double(r[i]));
            levels[i] = (al > ar ? al : ar) + 1e-12;
        }
        blockmath::naturalLog(levels, levels, n);

        for (std::size_t i = 0; i < n; ++i) {
            expander.follow(Audio::dBPerNeper * levels[i], envelope);
            levels[i] = envelope;
        }
        std::size_t k = 0;
        for (; k + 2 <= n; k += 2) {
            Pair env, exponent;
            std::memcpy(&env, levels + k, sizeof env);
            const Pair reduction = expander.reductionFor(env, exponent);
            std::memcpy(reductions + k, &reduction, sizeof reduction);
            std::memcpy(gains + k, &exponent, sizeof exponent);
        }
        if (k < n) reductions[k] = expander.reductionFor(levels[k], gains[k]);
        blockmath::exponential(gains, gains, n);
        for (std::size_t i = 0; i < n; ++i) {
            const double reduction = reductions[i];
            gains[i] = reduction <= -120.0 ? 0.0 : reduction < 0.0 ? gains[i] : 1.0;
        }

        for (std::size_t i = 0; i < n; ++i) {
            signal[2 * i] = double(l[i]) * gains[i];
            signal[2 * i + 1] = double(r[i]) * gains[i];
        }
        if constexpr (withHiss) processStereoSection(hissLeft, hissRight, signal, n);
        for (std::size_t i = 0; i < n; ++i) {
            leftSamples[start + i] = static_cast<float>(signal[2 * i]);
            rightSamples[start + i] = static_cast<float>(signal[2 * i + 1]);
        }
    }

    envelope_ = envelope;
    if constexpr (withHiss) {
        hissLeft.settleState();
        hissRight.settleState();
        hissLeft_ = hissLeft;
        hissRight_ = hissRight;
    }
}

} // namespace kelmar
