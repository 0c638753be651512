#include "KelmarCore/GainRamp.hpp"

#include <cmath>
#include <numbers>

namespace kelmar {

GainRamp::GainRamp(double sampleRate)
{
    const double frames = std::isfinite(sampleRate) && sampleRate > 0 ? std::round(sampleRate * rampSeconds) : 1.0;
    // No sample rate makes a ramp longer than 8,192 frames (2 ms at 4 MHz).
    const auto n = static_cast<std::size_t>(std::fmin(std::fmax(frames, 1.0), 8192.0));
    shape_.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        shape_[i] = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i + 1) / static_cast<double>(n));
    shape_.back() = 1.0;
    position_ = n;
}

} // namespace kelmar
