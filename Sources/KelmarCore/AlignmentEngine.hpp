#pragma once

// Lines up audio sources that reach the listener with different latencies:
// the faster ones are delayed by whole samples to meet the slowest.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelmar {

struct SourceLatency {
    std::string id;
    double measuredSeconds;
    // Added to the measurement; either sign.
    double manualTrimSeconds;

    double effectiveSeconds() const { return measuredSeconds + manualTrimSeconds; }

    bool operator==(const SourceLatency&) const = default;
};

struct AlignmentPlan {
    struct Entry {
        std::string id;
        // The delay to add to this source; never negative.
        std::int64_t delaySamples;
        // The exact delay minus the whole-sample delay.
        double residualSamples;

        bool aligned() const;

        bool operator==(const Entry&) const = default;
    };

    double sampleRate;
    // One per source, in the order of the sources.
    std::vector<Entry> entries;
    // The source every other one is aligned to; none when there is no plan.
    std::optional<std::string> slowestID;

    // Every residual within one sample (true for no entries).
    bool allWithinOneSample() const;

    bool operator==(const AlignmentPlan&) const = default;
};

namespace AlignmentEngine {

// Delays each source to meet the slowest (the highest effective latency;
// the first among equals). An empty list or a sample rate not above 0 gives
// a plan without entries. Latencies that are not finite numbers, or whose
// difference in samples exceeds the 64-bit range, throw kelmar::Error.
AlignmentPlan plan(const std::vector<SourceLatency>& sources, double sampleRate);

} // namespace AlignmentEngine

} // namespace kelmar
