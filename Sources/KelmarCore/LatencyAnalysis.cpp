#include "KelmarCore/LatencyAnalysis.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelmar::LatencyAnalysis {

std::int64_t peakIndex(std::span<const float> samples)
{
    std::size_t best = 0;
    float bestMagnitude = -1.0f;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float magnitude = std::fabs(samples[i]);
        if (magnitude > bestMagnitude) {
            bestMagnitude = magnitude;
            best = i;
        }
    }
    return static_cast<std::int64_t>(best);
}

double onset(std::span<const float> samples, float threshold)
{
    if (samples.empty()) return 0;
    const auto p = static_cast<std::size_t>(peakIndex(samples));
    const float peak = samples[p];
    if (peak == 0.0f || std::isnan(peak)) return 0;
    const float level = std::fabs(peak) * threshold;
    for (std::size_t k = 0; k + 1 < samples.size(); ++k) {
        const float here = std::fabs(samples[k]);
        const float next = std::fabs(samples[k + 1]);
        if (here < level && level <= next) {
            const float difference = next - here;
            const float fraction = difference > 0 ? (level - here) / difference : 0.0f;
            return static_cast<double>(k) + static_cast<double>(fraction);
        }
    }
    return static_cast<double>(p);
}

std::int64_t lag(std::span<const float> a, std::span<const float> b, std::int64_t maxLag)
{
    const auto n = static_cast<std::int64_t>(std::min(a.size(), b.size()));
    if (n == 0 || maxLag <= 0) return 0;

    const std::int64_t reach = std::min(maxLag, n - 1);
    // The first lag searched wins when nothing scores higher.
    std::int64_t bestLag = -reach;
    double bestScore = -std::numeric_limits<double>::infinity();
    // Lags at or beyond n share no samples and score 0; the first of them,
    // -maxLag, is searched before any overlapping lag.
    if (maxLag >= n) {
        bestLag = -maxLag;
        bestScore = 0;
    }
    for (std::int64_t shift = -reach; shift <= reach; ++shift) {
        const std::int64_t from = std::max<std::int64_t>(0, -shift);
        const std::int64_t to = std::min(n, n - shift);
        double score = 0;
        for (std::int64_t i = from; i < to; ++i)
            score += static_cast<double>(a[static_cast<std::size_t>(i)]) *
                     static_cast<double>(b[static_cast<std::size_t>(i + shift)]);
        if (score > bestScore) {
            bestScore = score;
            bestLag = shift;
        }
    }
    return bestLag;
}

double relativeOffsetSamples(std::span<const float> a, std::span<const float> b)
{
    return onset(b, 0.5f) - onset(a, 0.5f);
}

double millis(double samples, double sampleRate)
{
    if (!(sampleRate > 0)) return 0;
    return samples / sampleRate * 1000.0;
}

} // namespace kelmar::LatencyAnalysis
