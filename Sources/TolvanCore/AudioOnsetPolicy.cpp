#include "TolvanCore/AudioOnsetPolicy.hpp"

#include "TolvanCore/AudioOnset.hpp"
#include "TolvanCore/MixerListOrder.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

namespace tolvan {
namespace {

// Whole units with the fraction dropped; ages too large for a 64-bit count
// (or infinite) are shown at the largest count.
std::int64_t wholeUnits(double value)
{
    if (!(value < 9.2e18)) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(value);
}

} // namespace

std::vector<AudioOnset> AudioOnsetPolicy::trail(const std::vector<AudioOnset>& onsets, double now)
{
    std::vector<AudioOnset> out;
    std::copy_if(onsets.begin(), onsets.end(), std::back_inserter(out),
                 [&](const AudioOnset& o) { return now - o.startedAt <= trailWindow; });
    MixerListOrder::onsetOrder(out);
    return out;
}

std::vector<AudioOnset> AudioOnsetPolicy::visible(const std::vector<AudioOnset>& onsets,
                                                  const std::set<std::string>& mutedIDs,
                                                  const std::set<std::string>& dismissedIDs, double now)
{
    std::vector<AudioOnset> out;
    std::copy_if(onsets.begin(), onsets.end(), std::back_inserter(out), [&](const AudioOnset& o) {
        return now - o.startedAt <= attentionWindow && !mutedIDs.count(o.id) && !dismissedIDs.count(o.id);
    });
    MixerListOrder::onsetOrder(out);
    return out;
}

std::set<std::string> AudioOnsetPolicy::newPlaying(const std::set<std::string>& previous,
                                                   const std::set<std::string>& current)
{
    std::set<std::string> out;
    std::set_difference(current.begin(), current.end(), previous.begin(), previous.end(),
                        std::inserter(out, out.end()));
    return out;
}

std::string AudioOnsetPolicy::agoText(double seconds)
{
    if (seconds >= 3600) return fmt::format("{}h ago", wholeUnits(seconds / 3600));
    if (seconds >= 60) return fmt::format("{}m ago", wholeUnits(seconds / 60));
    const double clamped = std::isnan(seconds) ? 0.0 : std::max(seconds, 0.0);
    const auto rounded = static_cast<std::int64_t>(std::round(clamped));
    return fmt::format("{}s ago", std::max<std::int64_t>(rounded, 1));
}

} // namespace tolvan
