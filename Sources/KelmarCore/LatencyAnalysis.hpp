#pragma once

// Time-domain measurements for lining up audio sources that reach the
// listener with different latencies. Blocks are one channel of 32-bit float
// samples; positions and lags are in samples.

#include <cstdint>
#include <span>

namespace kelmar::LatencyAnalysis {

// Index of the largest absolute value (the first on ties); 0 when empty.
std::int64_t peakIndex(std::span<const float> samples);

// Where the signal first rises through `threshold` times its peak, with the
// crossing interpolated between samples; the peak index when it never does,
// 0 for an empty or silent block.
double onset(std::span<const float> samples, float threshold);

// The lag in -maxLag ... +maxLag at which `b` best matches `a`: the first
// lag with the strictly highest sum of a[i] * b[i + lag] over the samples
// both blocks share. 0 for empty blocks; a negative maxLag counts as 0.
std::int64_t lag(std::span<const float> a, std::span<const float> b, std::int64_t maxLag);

// Onset of `b` minus onset of `a`, both at half the peak.
double relativeOffsetSamples(std::span<const float> a, std::span<const float> b);

// Samples as milliseconds; 0 when the sample rate is not above 0.
double millis(double samples, double sampleRate);

} // namespace kelmar::LatencyAnalysis
