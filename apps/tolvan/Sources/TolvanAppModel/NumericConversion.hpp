#pragma once

// Turning a double that came from a file or the service into an integer.
// A plain cast is undefined when the value is not finite or out of range,
// so every such conversion goes through here: not finite gives 0, then the
// value is clamped to the integer's range, then truncated or rounded.

#include <cstdint>

namespace tolvan {

// Towards zero, as a plain cast would for values in range.
std::int64_t truncatedInteger(double value);
// Halves away from zero.
std::int64_t roundedInteger(double value);

// A device's volume (the desktop mixers' scale, 1 at full volume) as the
// whole percentage those mixers show for it: they keep a volume in steps of
// 1/65536 and round to the nearest percent, halves up, so what `pactl`
// set as 30 % reads 30 % here too (not the 29 % that truncating the step
// just below 0.3 would give). Not finite or below zero gives 0.
std::int64_t mixerPercent(double volume);

// A whole percentage as a fraction (50 gives 0.5).
inline double fraction(std::int64_t percent) { return static_cast<double>(percent) / 100.0; }

} // namespace tolvan
