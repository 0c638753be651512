#include "KelmarCore/LevelMeter.hpp"

#include <cmath>
#include <limits>

namespace kelmar {

namespace {

struct BlockLevel {
    float sumOfSquares = 0.0f;
    float peak = 0.0f;
};

BlockLevel measure(std::span<const float> samples) noexcept
{
    BlockLevel level;
    for (const float s : samples) {
        level.sumOfSquares += s * s;
        const float a = std::fabs(s);
        if (a > level.peak) level.peak = a;
    }
    return level;
}

// A buffer holding NaN or infinity (or squares too large for a float) would
// leave the smoothed levels NaN or infinite for good. Such samples count as
// silent here, and a sum that still overflows is held at the largest float,
// so the meter pins at full and then falls back.
BlockLevel measureFinite(std::span<const float> samples) noexcept
{
    constexpr float largest = std::numeric_limits<float>::max();
    BlockLevel level;
    for (const float s : samples) {
        if (!std::isfinite(s)) continue;
        level.sumOfSquares = std::fmin(level.sumOfSquares + s * s, largest);
        level.peak = std::fmax(level.peak, std::fabs(s));
    }
    return level;
}

} // namespace

void LevelMeter::process(std::span<const float> samples) noexcept
{
    if (samples.empty()) {
        peak_ *= (1.0f - release_);
        return;
    }

    BlockLevel level = measure(samples);
    if (!std::isfinite(level.sumOfSquares) || !std::isfinite(level.peak)) level = measureFinite(samples);

    const float blockRMS = std::sqrt(level.sumOfSquares / static_cast<float>(samples.size()));
    const float k = rms_ < blockRMS ? attack_ : release_;
    rms_ += k * (blockRMS - rms_);

    if (level.peak > peak_) {
        peak_ = level.peak;
    } else {
        peak_ *= (1.0f - release_);
    }
}

float LevelMeter::normalized() const noexcept
{
    return std::fmin(std::fmax(rms_ * 3.0f, 0.0f), 1.0f);
}

} // namespace kelmar
