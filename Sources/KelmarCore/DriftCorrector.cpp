#include "KelmarCore/DriftCorrector.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace kelmar {

DriftCorrector::DriftCorrector(double smoothing) : smoothing_(smoothing) {}

void DriftCorrector::updateRatio(double producedFrames, double consumedFrames)
{
    if (!(consumedFrames > 0)) return;
    double measured = producedFrames / consumedFrames;
    // fmax/fmin: a measurement that is not a number becomes the lower bound.
    measured = std::fmin(std::fmax(measured, 0.95), 1.05);
    ratio_ += smoothing_ * (measured - ratio_);
}

std::vector<float> DriftCorrector::resample(std::span<const float> input, std::int64_t outputFrames)
{
    const std::size_t count = outputFrames > 0 ? static_cast<std::size_t>(outputFrames) : 0;
    std::vector<float> output(count, 0.0f);
    const std::size_t n = input.size();
    if (n == 0 || count == 0) return output;
    // A position that is no number (only through a non-finite smoothing or
    // measurement) cannot be read from; the block stays silent.
    if (!std::isfinite(fractional_) || !std::isfinite(ratio_)) return output;

    // Past the end of the block the block's own final sample is held: the
    // previous block's would put a sample from the past into this one.
    last_ = input[n - 1];
    const double end = static_cast<double>(n);

    double pos = fractional_;
    for (std::size_t i = 0; i < count; ++i) {
        if (pos >= end) {
            output[i] = last_;
        } else if (pos < 0) {
            // Only a ratio pushed below 0 by a smoothing above 1 walks
            // backwards; never read before the block.
            output[i] = input[0];
        } else {
            const auto k = static_cast<std::size_t>(pos);
            const float a = input[k];
            const float b = k + 1 < n ? input[k + 1] : a;
            output[i] = a + (b - a) * static_cast<float>(pos - static_cast<double>(k));
        }
        pos += ratio_;
    }

    const double next = pos - std::min(end, std::trunc(pos));
    fractional_ = next < 0 ? 0.0 : next;
    return output;
}

std::string DriftCorrector::statusText() const
{
    const double ppm = (ratio_ - 1.0) * 1'000'000.0;
    if (std::fabs(ppm) < 1) return "locked";
    return fmt::format("corrected {:+.0f} ppm", ppm);
}

} // namespace kelmar
