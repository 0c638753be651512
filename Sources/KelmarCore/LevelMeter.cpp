#include "KelmarCore/LevelMeter.hpp"

#include <cmath>
#include <limits>

namespace kelmar {

namespace {

struct BlockLevel {
    float sumOfSquares = 0.0f;
    float peak = 0.0f;
};

// `forEach(f)` calls f with every sample, in order.
template <class Samples>
BlockLevel measure(const Samples& forEach) noexcept
{
    BlockLevel level;
    forEach([&level](float s) {
        level.sumOfSquares += s * s;
        const float a = std::fabs(s);
        if (a > level.peak) level.peak = a;
    });
    return level;
}

// A buffer holding NaN or infinity (or squares too large for a float) would
// leave the smoothed levels NaN or infinite for good. Such samples count as
// silent here, and a sum that still overflows is held at the largest float,
// so the meter pins at full and then falls back.
template <class Samples>
BlockLevel measureFinite(const Samples& forEach) noexcept
{
    constexpr float largest = std::numeric_limits<float>::max();
    BlockLevel level;
    forEach([&level](float s) {
        if (!std::isfinite(s)) return;
        level.sumOfSquares = std::fmin(level.sumOfSquares + s * s, largest);
        level.peak = std::fmax(level.peak, std::fabs(s));
    });
    return level;
}

} // namespace

template <class Samples>
void LevelMeter::take(const Samples& forEach, std::size_t count) noexcept
{
    if (count == 0) {
        peak_ *= (1.0f - release_);
        return;
    }

    BlockLevel level = measure(forEach);
    if (!std::isfinite(level.sumOfSquares) || !std::isfinite(level.peak)) level = measureFinite(forEach);

    const float blockRMS = std::sqrt(level.sumOfSquares / static_cast<float>(count));
    const float k = rms_ < blockRMS ? attack_ : release_;
    rms_ += k * (blockRMS - rms_);

    if (level.peak > peak_) {
        peak_ = level.peak;
    } else {
        peak_ *= (1.0f - release_);
    }
}

void LevelMeter::process(std::span<const float* const> channels, std::size_t frames) noexcept
{
    take([channels, frames](auto&& f) {
        for (std::size_t i = 0; i < frames; ++i)
            for (const float* channel : channels) f(channel[i]);
    }, channels.size() * frames);
}

float LevelMeter::normalized() const noexcept
{
    return std::fmin(std::fmax(rms_ * 3.0f, 0.0f), 1.0f);
}

} // namespace kelmar
