#include "KelmarCore/MagicLeveler.hpp"

#include "KelmarCore/StereoSamples.hpp"

#include <algorithm>
#include <cmath>

namespace kelmar {

void MagicLeveler::configure(const LevelerSettings& settings, double sampleRate)
{
    const double a = settings.amount;
    active_ = settings.enabled && a > 0.001;
    targetDB_ = 6.0 * a - 20.0;
    maxGainDB_ = 10.0 * a + 6.0;

    const double window = 0.4 * sampleRate;
    rmsWindow_ = window > 0.0 && window < 1e12 ? static_cast<std::int64_t>(window) : 0;
    rmsAccum_ = 0.0;
    rmsCount_ = 0;

    limiter_.configure(OverdriveSettings::off(), sampleRate, 2.0, active_);
}

std::int64_t MagicLeveler::latencySamples() const noexcept
{
    return active_ && limiter_.isActive() ? limiter_.latencySamples() : 0;
}

void MagicLeveler::reset() noexcept
{
    currentGainDB_ = 0.0;
    rmsAccum_ = 0.0;
    rmsCount_ = 0;
    limiter_.reset();
}

void MagicLeveler::adjust(double level) noexcept
{
    // The lift that brings the window to the target, within [0, max].
    double desired = std::min(targetDB_ - level, maxGainDB_);
    if (!(desired >= 0.0)) desired = 0.0;

    if (currentGainDB_ < desired) {
        currentGainDB_ = std::min(currentGainDB_ + adjustPerBlockDB, desired);
    } else {
        currentGainDB_ = std::max(desired, currentGainDB_ - 3.0 * adjustPerBlockDB);
    }
}

void MagicLeveler::process(std::span<float> left, std::span<float> right) noexcept
{
    if (!active_) return;
    measureAndLift(StereoSamples::of(left, right));
    limiter_.process(left, right);
}

void MagicLeveler::measureAndLift(StereoSamples samples) noexcept
{
    // The window measures the leveller's input, before its own lift; windows
    // close only at buffer boundaries and include the whole last buffer.
    double sum = 0.0;
    samples.each([&sum](const float& s) { sum += double(s) * double(s); });
    rmsAccum_ += sum;
    rmsCount_ += static_cast<std::int64_t>(samples.size());

    if (rmsCount_ >= rmsWindow_ && rmsCount_ > 0) {
        const double level = 20.0 * std::log10(std::sqrt(rmsAccum_ / double(rmsCount_)) + 1e-12);
        rmsAccum_ = 0.0;
        rmsCount_ = 0;
        // A window holding NaN or infinity has no level and leaves the lift
        // as it is, like a quiet one.
        if (std::isfinite(level) && level > -55.0) adjust(level);
    }

    if (currentGainDB_ != 0.0) {
        const double lift = std::pow(10.0, currentGainDB_ / 20.0);
        samples.each([lift](float& s) { s = static_cast<float>(double(s) * lift); });
    }
}

} // namespace kelmar
