#pragma once

// A setting read from outside (a stored file, a request) held to its range.

#include <cmath>

namespace kelmar {

// `value` held within lowest...highest; NaN or infinity gives `fallback`.
inline double limited(double value, double lowest, double highest, double fallback) noexcept
{
    if (!std::isfinite(value)) return fallback;
    return std::fmax(lowest, std::fmin(highest, value));
}

} // namespace kelmar
