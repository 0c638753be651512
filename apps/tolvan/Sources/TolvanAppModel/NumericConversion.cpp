#include "TolvanAppModel/NumericConversion.hpp"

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

} // namespace tolvan
