#include "TolvanCore/Ducker.hpp"

#include "KelmarCore/Audio.hpp"

#include <algorithm>
#include <cmath>

namespace tolvan::Ducker {

namespace {

constexpr double smallestDepth = 1e-6;
constexpr double settledTolerance = 1e-9;

bool lists(const AutoDuckRule& rule, const std::string& bundleID) noexcept
{
    return std::find(rule.duckedBundleIDs.begin(), rule.duckedBundleIDs.end(), bundleID)
        != rule.duckedBundleIDs.end();
}

} // namespace

void Envelope::move(double target, double frames, double sampleRate) noexcept
{
    const double current = gain;
    if (std::fabs(target - current) < settledTolerance) {
        gain = target;
        return;
    }
    const bool attack = current > target;
    const double timeFrames = (attack ? attackSeconds : recoverySeconds) * sampleRate;
    double step = depth * frames;
    // A time shorter than one frame crosses the whole step at once.
    if (timeFrames >= 1.0) step /= timeFrames;
    gain = attack ? std::max(current - step, target) : std::min(current + step, target);
}

std::optional<Envelope> envelopeFor(const std::vector<AutoDuckRule>& rules, const std::string& bundleID)
{
    for (const AutoDuckRule& rule : rules) {
        if (!lists(rule, bundleID)) continue;
        const double depth = std::max(1.0 - kelmar::Audio::linear(rule.duckDB), smallestDepth);
        return Envelope{depth, rule.recoveryMS * 0.001};
    }
    return std::nullopt;
}

double targetGain(const std::vector<AutoDuckRule>& rules, const std::set<std::string>& activeTriggers,
                  const std::string& bundleID) noexcept
{
    double target = 1.0;
    if (activeTriggers.empty()) return target;
    for (const AutoDuckRule& rule : rules) {
        if (!rule.enabled || !activeTriggers.contains(rule.triggerBundleID) || !lists(rule, bundleID)) continue;
        target = std::min(target, kelmar::Audio::linear(rule.duckDB));
    }
    return target;
}

std::optional<double> Timing::frames(std::int64_t frames, double hostTimeSeconds, double sampleRate) noexcept
{
    const double n = static_cast<double>(std::max<std::int64_t>(frames, 0));
    if (!std::isfinite(hostTimeSeconds)) return n;
    if (!lastHostTimeSeconds_) {
        lastHostTimeSeconds_ = hostTimeSeconds;
        return n;
    }
    if (!(hostTimeSeconds > *lastHostTimeSeconds_)) return std::nullopt;
    const double elapsedFrames = (hostTimeSeconds - *lastHostTimeSeconds_) * sampleRate;
    lastHostTimeSeconds_ = hostTimeSeconds;
    return std::min(elapsedFrames, n);
}

} // namespace tolvan::Ducker
