#pragma once

// Sizes of the mixer panel, kept within fixed bounds and the screen.

#include <cstdint>

namespace tolvan::MixerWindowSizing {

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

inline constexpr double minimumWidth = 500;
inline constexpr double maximumWidth = 1100;
inline constexpr double minimumHeight = 420;
inline constexpr double maximumHeight = 1100;

// `proposed` clamped to the bounds, the maxima lowered to what is available
// but never below the minima.
Size constrained(Size proposed, Size available);

// The size that shows `rows` application rows (0 or less counts as 1).
Size fittedRows(std::int64_t rows, Size available, bool compact);

} // namespace tolvan::MixerWindowSizing
