#pragma once

#include <cmath>
#include <numbers>

// Decibel conversions used wherever a level setting becomes a gain.
// Both are cheap, allocation-free and safe on the real-time thread.

namespace kelmar::Audio {

// The level below which a gain counts as silence, in dB.
inline constexpr double silenceDB = -120.0;

// 20 log10(x) = dBPerNeper ln(x); 10^(r / 20) = exp(r / dBPerNeper).
inline constexpr double dBPerNeper = 20.0 / std::numbers::ln10;

// The coefficient of a one-pole smoother that covers about 63 % of a step
// in `seconds`, run once per frame at `sampleRate`.
inline double onePoleCoefficient(double sampleRate, double seconds) noexcept
{
    return std::exp(-1.0 / (sampleRate * seconds));
}

// 10^(dB / 20); -120 dB or lower gives exactly 0, so "fully down" is silence
// rather than a faint residue.
double linear(double fromDB) noexcept;

// 20 log10(value); 0 or less gives -120 dB. Small positive values are not
// limited (1e-9 gives -180 dB).
double db(double fromLinear) noexcept;

} // namespace kelmar::Audio
