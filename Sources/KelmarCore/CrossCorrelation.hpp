#pragma once

// The lag between two recordings, measured by an FFT cross-correlation, and
// how far to trust it.

#include <cstdint>
#include <span>

namespace kelmar::CrossCorrelation {

struct Result {
    // How many samples the second recording lags behind the first;
    // fractional after a parabolic refinement around the peak.
    double lagSamples;
    // The correlation coefficient at that lag, limited to 0 ... 1.
    double confidence;

    bool operator==(const Result&) const = default;
};

// Searches lags -L ... +L, L = min(n - 1, maxLag), n the shorter length,
// for the first strictly highest correlation of the mean-removed blocks.
// Blocks of 16 samples or fewer, or a maxLag below 1, give lag 0 and
// confidence 0. Only positive correlation counts: an inverted copy is not
// found as such.
Result measure(std::span<const float> a, std::span<const float> b, std::int64_t maxLag);

} // namespace kelmar::CrossCorrelation
