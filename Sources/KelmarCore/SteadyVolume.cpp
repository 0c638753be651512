#include "KelmarCore/SteadyVolume.hpp"

#include "KelmarCore/StereoSamples.hpp"

#include <algorithm>
#include <cmath>

namespace kelmar {

void SteadyVolume::configure(double sampleRate) noexcept
{
    sampleRate_ = sampleRate;
    reset();
}

void SteadyVolume::reset() noexcept
{
    shortDB_ = -120.0;
    baselineDB_ = -120.0;
    baselineSeeded_ = false;
    learnSeconds_ = 0.0;
    reductionDB_ = 0.0;
    appliedGain_ = 1.0;
}

void SteadyVolume::learn(double level, double dt) noexcept
{
    const bool audible = level > silenceGateDB;

    // Short-term level: out of silence it is measured at once, otherwise it
    // follows with a 0.35 s time constant in both directions.
    if (audible && shortDB_ <= silenceGateDB) {
        shortDB_ = level;
    } else {
        shortDB_ += (1.0 - std::exp(-dt / 0.35)) * (level - shortDB_);
    }

    if (audible) {
        if (!baselineSeeded_) {
            baselineDB_ = level;
            baselineSeeded_ = true;
            learnSeconds_ = dt;
        } else {
            if (learnSeconds_ < 3.0) {
                baselineDB_ += (1.0 - std::exp(-2.0 * dt)) * (shortDB_ - baselineDB_);
            } else if (shortDB_ < baselineDB_) {
                baselineDB_ += (1.0 - std::exp(-dt / 60.0)) * (shortDB_ - baselineDB_);
            } else {
                baselineDB_ = std::min(shortDB_, baselineDB_ + 0.8 * dt / 60.0);
            }
            learnSeconds_ += dt;
        }
    }

    double target = 0.0;
    if (baselineSeeded_) {
        const double excess = shortDB_ - (baselineDB_ + marginDB);
        if (excess > 0.0) target = std::min(excess, maxReductionDB);
    }
    const double tau = reductionDB_ < target ? 0.15 : 2.5;
    reductionDB_ += (target - reductionDB_) * (1.0 - std::exp(-dt / tau));
}

void SteadyVolume::process(std::span<float> left, std::span<float> right) noexcept
{
    run(StereoSamples::of(left, right));
}

void SteadyVolume::run(StereoSamples samples) noexcept
{
    const std::size_t n = samples.size();
    if (n == 0) return;

    double sum = 0.0;
    samples.each([&sum](const float& s) { sum += double(s) * double(s); });

    // A buffer holding NaN or infinity has no level: it teaches nothing and
    // takes the reduction already in force, so the learned state never turns
    // NaN or infinite.
    if (std::isfinite(sum)) {
        const double rms = std::sqrt(sum / double(n)) + 1e-12;
        const double level = rms > 0.0 ? 20.0 * std::log10(rms) : -120.0;
        const double dt = double(samples.left.size()) / sampleRate_;
        learn(level, dt);
    }

    const double target = std::pow(10.0, -reductionDB_ / 20.0);
    if (std::fabs(target - appliedGain_) < 0.0001 && std::fabs(target - 1.0) < 0.0001) {
        appliedGain_ = target;
        return;
    }

    // Per-sample glide toward the target with an 8 ms time constant.
    const double k = 1.0 - std::exp(-1.0 / (sampleRate_ * 0.008));
    double a = appliedGain_;
    samples.each([&a, k, target](float& s) {
        a += k * (target - a);
        s = static_cast<float>(double(s) * a);
    });
    appliedGain_ = a;
}

} // namespace kelmar
