#include "KelmarCore/NoiseSuppressor.hpp"

#include "KelmarCore/Audio.hpp"

#include <cmath>

namespace kelmar {

namespace {

struct Expander {
    double threshold;
    double slopeLessOne;
    double floor;
    double attack;
    double release;

    // Follows one level (a NaN or infinite one holds the envelope instead of
    // poisoning it) and returns the gain for it.
    double gainFor(double magnitude, double& envelope) const noexcept
    {
        const double level = Audio::dBPerNeper * std::log(magnitude + 1e-12);
        if (std::isfinite(level)) {
            const double c = envelope < level ? attack : release;
            envelope = envelope * c + level * (1.0 - c);
        }
        if (!(envelope < threshold)) return 1.0;
        const double expansion = -(threshold - envelope) * slopeLessOne;
        const double reduction = floor > expansion ? floor : expansion;
        if (reduction <= -120.0) return 0.0;
        return std::exp(reduction / Audio::dBPerNeper);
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

void NoiseSuppressor::process(std::span<float> buffer) noexcept
{
    if (!active_ || buffer.empty()) return;
    if (hissActive_) {
        run<true>(buffer);
    } else {
        run<false>(buffer);
    }
}

template <bool withHiss>
void NoiseSuppressor::run(std::span<float> buffer) noexcept
{
    const Expander expander{thresholdDB_, slope_ - 1.0, floorDB_, attackCoeff_, releaseCoeff_};
    double envelope = envelope_;
    Biquad left = hissLeft_;
    Biquad right = hissRight_;
    float* const s = buffer.data();
    const std::size_t frames = buffer.size() / 2;

    for (std::size_t i = 0; i < frames; ++i) {
        double l = s[2 * i];
        double r = s[2 * i + 1];
        const double al = std::fabs(l), ar = std::fabs(r);
        const double gain = expander.gainFor(al > ar ? al : ar, envelope);
        l *= gain;
        r *= gain;
        if constexpr (withHiss) {
            l = left.process(l);
            r = right.process(r);
        }
        s[2 * i] = static_cast<float>(l);
        s[2 * i + 1] = static_cast<float>(r);
    }
    if (buffer.size() % 2 != 0) {
        float& last = s[buffer.size() - 1];
        double x = double(last) * expander.gainFor(std::fabs(double(last)), envelope);
        if constexpr (withHiss) x = left.process(x);
        last = static_cast<float>(x);
    }

    envelope_ = envelope;
    if constexpr (withHiss) {
        left.settleState();
        right.settleState();
        hissLeft_ = left;
        hissRight_ = right;
    }
}

} // namespace kelmar
