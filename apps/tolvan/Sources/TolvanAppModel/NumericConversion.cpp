#include "TolvanAppModel/NumericConversion.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvan {

namespace {

// 2^63 is exactly representable; the largest int64 is not, so anything at
// or above 2^63 is clamped before it is converted.
constexpr double upperBound = 9223372036854775808.0;

std::int64_t clamped(double whole)
{
    if (!std::isfinite(whole)) return 0;
    if (whole >= upperBound) return std::numeric_limits<std::int64_t>::max();
    if (whole < -upperBound) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(whole);
}

} // namespace

std::int64_t truncatedInteger(double value)
{
    return clamped(std::trunc(value));
}

std::int64_t roundedInteger(double value)
{
    return clamped(std::round(value));
}

std::int64_t mixerPercent(double volume)
{
    // The mixers' unit volume and their largest volume.
    constexpr std::int64_t norm = 0x10000;
    constexpr std::int64_t largest = 0x7fffffff;
    if (!std::isfinite(volume) || volume <= 0) return 0;
    const std::int64_t step = std::min(roundedInteger(volume * norm), largest);
    return (step * 100 + norm / 2) / norm;
}

} // namespace tolvan
