#include "KelmarCore/OneKnobCompressor.hpp"

#include "KelmarCore/Audio.hpp"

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

    for (float& sample : buffer) {
        const double s = sample;
        const double level = Audio::dBPerNeper * std::log(std::fabs(s) + 1e-12);
        // A NaN or infinite sample has no level: the envelope holds instead
        // of turning NaN or infinite for good.
        if (std::isfinite(level)) {
            const double c = envelope < level ? attack : release;
            envelope = envelope * c + level * (1.0 - c);
        }

        const double over = envelope - threshold;
        if (over > half) {
            reduction = over * slope;
        } else if (over > -half) {
            const double into = over + half;
            reduction = into * into * kneeScale;
        } else {
            reduction = 0.0;
        }

        double gain = 1.0;
        if (reduction >= 120.0) {
            gain = 0.0;
        } else if (reduction > 0.0) {
            gain = std::exp(-reduction / Audio::dBPerNeper);
        }
        sample = static_cast<float>(gain * s * makeup);
    }

    envelope_ = envelope;
    gainReductionDB_ = reduction;
}

} // namespace kelmar
