#pragma once

#include <limits>

namespace kelmar::Clock {

// Seconds between 1970-01-01 and 2001-01-01, both UTC.
inline constexpr double referenceDateOffset = 978307200.0;

// A time before any other, for "never" (a cache never filled).
inline constexpr double distantPast = -std::numeric_limits<double>::infinity();

// Wall-clock time, seconds since 1970-01-01 UTC (how stored time stamps count).
double secondsSince1970();
// Wall-clock time, seconds since 2001-01-01 UTC.
double secondsSince2001();
// Seconds since an arbitrary point before this process started; never jumps
// with the wall clock and does not advance while the machine sleeps.
double uptime();

} // namespace kelmar::Clock
