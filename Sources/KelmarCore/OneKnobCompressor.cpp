#include "KelmarCore/OneKnobCompressor.hpp"

#include "KelmarCore/Audio.hpp"
#include "KelmarCore/BlockMath.hpp"
#include "KelmarCore/StereoSamples.hpp"

#include <cmath>
#include <cstring>

namespace kelmar {

namespace {

struct Voicing {
    double attackMS;
    double releaseMS;
    double kneeDB;
};

constexpr Voicing voicingTable(CompressorVoicing voicing)
{
    switch (voicing) {
    case CompressorVoicing::music: return {18.0, 220.0, 8.0};
    case CompressorVoicing::voice: return {6.0, 120.0, 5.0};
    case CompressorVoicing::podcast: return {4.0, 90.0, 4.0};
    }
    return {18.0, 220.0, 8.0};
}

} // namespace

void OneKnobCompressor::configure(const CompressorSettings& settings, double sampleRate) noexcept
{
    active_ = settings.enabled && settings.amount > 0.001;
    if (!active_) {
        gainReductionDB_ = 0.0;
        return;
    }

    const double a = settings.amount;
    const Voicing v = voicingTable(settings.voicing);
    thresholdDB_ = -32.0 * a;
    ratio_ = 1.0 + 5.0 * a;
    kneeDB_ = v.kneeDB;
    attackCoeff_ = std::exp(-1.0 / (v.attackMS * 0.001 * sampleRate));
    releaseCoeff_ = std::exp(-1.0 / (v.releaseMS * 0.001 * sampleRate));
    // A quarter of the reduction the static curve gives a 0 dBFS signal.
    const double makeupDB = (0.0 - thresholdDB_) * (1.0 - 1.0 / ratio_) * 0.5 * 0.5;
    makeupLinear_ = std::pow(10.0, makeupDB / 20.0);
}

void OneKnobCompressor::reset() noexcept
{
    envelope_ = -120.0;
    gainReductionDB_ = 0.0;
}

void OneKnobCompressor::process(std::span<float> left, std::span<float> right) noexcept
{
    run(StereoSamples::of(left, right));
}

void OneKnobCompressor::run(StereoSamples samples) noexcept
{
    const std::size_t count = samples.size();
    if (!active_ || count == 0) return;

    const double threshold = thresholdDB_;
    const double slope = 1.0 - 1.0 / ratio_;
    const double half = kneeDB_ * 0.5;
    const double kneeScale = slope / (2.0 * kneeDB_);
    const double attack = attackCoeff_;
    const double release = releaseCoeff_;
    const double makeup = makeupLinear_;
    double envelope = envelope_;
    double reduction = 0.0;
    using Pair = double __attribute__((vector_size(16)));

    // The static curve for one envelope value or for two side by side (the
    // choices are then made without branches); the argument of the gain's
    // exponential goes to `exponent`.
    const auto curve = [&](auto env, auto& exponent) {
        const auto over = env - threshold;
        const auto into = over + half;
        const auto knee = into * into * kneeScale;
        const auto above = over * slope;
        const auto zero = over - over;
        const auto r = over > half ? above : over > -half ? knee : zero;
        exponent = -r / Audio::dBPerNeper;
        return r;
    };

    // In blocks: every sample's level at once, then the envelope (the one
    // part that must go sample by sample), then every gain at once.
    constexpr std::size_t block = 256;
    double values[block];
    double reductions[block];
    for (std::size_t start = 0; start < count; start += block) {
        const std::size_t n = count - start < block ? count - start : block;
        for (std::size_t i = 0; i < n; ++i) values[i] = std::fabs(double(samples[start + i])) + 1e-12;
        blockmath::naturalLog(values, values, n);

        // A NaN or infinite sample has no level: the envelope holds instead
        // of turning NaN or infinite for good.
        for (std::size_t i = 0; i < n; ++i) {
            const double level = Audio::dBPerNeper * values[i];
            if (std::isfinite(level))
                envelope = blockmath::whenLess(envelope, level, envelope * attack + level * (1.0 - attack),
                                               envelope * release + level * (1.0 - release));
            values[i] = envelope;
        }

        std::size_t k = 0;
        for (; k + 2 <= n; k += 2) {
            Pair env, exponent;
            std::memcpy(&env, values + k, sizeof env);
            const Pair r = curve(env, exponent);
            std::memcpy(reductions + k, &r, sizeof r);
            std::memcpy(values + k, &exponent, sizeof exponent);
        }
        if (k < n) reductions[k] = curve(values[k], values[k]);
        reduction = reductions[n - 1];

        blockmath::exponential(values, values, n);
        for (std::size_t k = 0; k < n; ++k) {
            const double r = reductions[k];
            const double gain = r >= 120.0 ? 0.0 : r > 0.0 ? values[k] : 1.0;
            float& sample = samples[start + k];
            sample = static_cast<float>(gain * double(sample) * makeup);
        }
    }

    envelope_ = envelope;
    gainReductionDB_ = reduction;
}

} // namespace kelmar
