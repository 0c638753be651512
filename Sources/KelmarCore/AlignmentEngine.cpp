#include "KelmarCore/AlignmentEngine.hpp"

#include "Support/Error.hpp"

#include <cmath>

#include <fmt/format.h>

namespace kelmar {

bool AlignmentPlan::Entry::aligned() const { return std::fabs(residualSamples) <= 1.0; }

bool AlignmentPlan::allWithinOneSample() const
{
    for (const auto& entry : entries)
        if (!entry.aligned()) return false;
    return true;
}

AlignmentPlan AlignmentEngine::plan(const std::vector<SourceLatency>& sources, double sampleRate)
{
    AlignmentPlan result{sampleRate, {}, std::nullopt};
    if (!(sampleRate > 0) || sources.empty()) return result;

    for (const auto& source : sources)
        if (!std::isfinite(source.effectiveSeconds()))
            throw Error(fmt::format("latency of \"{}\" is not a finite number", source.id));

    const SourceLatency* slowest = &sources.front();
    for (const auto& source : sources)
        if (source.effectiveSeconds() > slowest->effectiveSeconds()) slowest = &source;
    const double slowestSeconds = slowest->effectiveSeconds();

    result.entries.reserve(sources.size());
    for (const auto& source : sources) {
        const double exact = (slowestSeconds - source.effectiveSeconds()) * sampleRate;
        // Halves go away from zero.
        const double whole = std::round(exact);
        if (!(std::fabs(whole) < 9.2e18))
            throw Error(fmt::format("latency of \"{}\" is out of range", source.id));
        const auto samples = static_cast<std::int64_t>(whole);
        result.entries.push_back({source.id, samples < 0 ? 0 : samples, exact - whole});
    }
    result.slowestID = slowest->id;
    return result;
}

} // namespace kelmar
