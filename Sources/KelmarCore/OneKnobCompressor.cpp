#include "KelmarCore/OneKnobCompressor.hpp"

#include "KelmarCore/Audio.hpp"
#include "KelmarCore/BlockMath.hpp"

#include <cmath>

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

void OneKnobCompressor::process(std::span<float> buffer) noexcept
{
    if (!active_ || buffer.empty()) return;

    const double threshold = thresholdDB_;
    const double slope = 1.0 - 1.0 / ratio_;
    const double half = kneeDB_ * 0.5;
    const double kneeScale = slope / (2.0 * kneeDB_);
    const double attack = attackCoeff_;
    const double release = releaseCoeff_;
    const double makeup = makeupLinear_;
    double envelope = envelope_;
    double reduction = 0.0;

    // In blocks: every sample's level at once, then the envelope (the one
    // part that must go sample by sample), then every gain at once.
    constexpr std::size_t block = 256;
    double level[block];
    double reductions[block];
    double gains[block];
    float* const samples = buffer.data();
    for (std::size_t start = 0; start < buffer.size(); start += block) {
        const std::size_t n = buffer.size() - start < block ? buffer.size() - start : block;
        float* const s = samples + start;
        for (std::size_t i = 0; i < n; ++i) level[i] = std::fabs(double(s[i])) + 1e-12;
        blockmath::naturalLog(level, level, n);

        for (std::size_t i = 0; i < n; ++i) {
            const double l = Audio::dBPerNeper * level[i];
            // A NaN or infinite sample has no level: the envelope holds
            // instead of turning NaN or infinite for good. Both candidates
            // are worked out before the comparison picks one, so the
            // comparison does not wait on the multiply.
            const double attacked = envelope * attack + l * (1.0 - attack);
            const double released = envelope * release + l * (1.0 - release);
            const double followed = envelope < l ? attacked : released;
            envelope = std::isfinite(l) ? followed : envelope;

            const double over = envelope - threshold;
            const double into = over + half;
            const double knee = into * into * kneeScale;
            reduction = over > half ? over * slope : over > -half ? knee : 0.0;
            reductions[i] = reduction;
            gains[i] = -reduction / Audio::dBPerNeper;
        }

        blockmath::exponential(gains, gains, n);
        for (std::size_t i = 0; i < n; ++i) {
            const double r = reductions[i];
            const double gain = r >= 120.0 ? 0.0 : r > 0.0 ? gains[i] : 1.0;
            s[i] = static_cast<float>(gain * double(s[i]) * makeup);
        }
    }

    envelope_ = envelope;
    gainReductionDB_ = reduction;
}

} // namespace kelmar
