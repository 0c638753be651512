#include "TolvanCore/Ducker.hpp"

#include "KelmarCore/Audio.hpp"

#include <algorithm>
#include <cmath>

namespace tolvan {

namespace {
constexpr double smallestDepth = 1e-6;
constexpr double settledTolerance = 1e-9;

bool lists(const AutoDuckRule& rule, const std::string& bundleID) noexcept
{
    return std::find(rule.duckedBundleIDs.begin(), rule.duckedBundleIDs.end(), bundleID)
        != rule.duckedBundleIDs.end();
}
} // namespace

Ducker::Ducker(std::vector<AutoDuckRule> rules, double sampleRate)
    : rules_(std::move(rules)), sampleRate_(sampleRate)
{
    // Every application listed by any rule, enabled or not; its envelope
    // takes its figures from the first rule that lists it.
    for (const AutoDuckRule& rule : rules_) {
        for (const std::string& bundleID : rule.duckedBundleIDs) {
            if (index_.contains(bundleID)) continue;
            const double depth = std::max(1.0 - kelmar::Audio::linear(rule.duckDB), smallestDepth);
            index_.emplace(bundleID, envelopes_.size());
            envelopes_.push_back(Envelope{bundleID, depth, rule.recoveryMS * 0.001});
        }
    }
}

void Ducker::setActiveTriggers(std::set<std::string> triggers) { activeTriggers_ = std::move(triggers); }

double Ducker::targetGain(const std::string& bundleID) const noexcept
{
    double target = 1.0;
    if (activeTriggers_.empty()) return target;
    for (const AutoDuckRule& rule : rules_) {
        if (!rule.enabled || !activeTriggers_.contains(rule.triggerBundleID) || !lists(rule, bundleID)) continue;
        target = std::min(target, kelmar::Audio::linear(rule.duckDB));
    }
    return target;
}

const Ducker::Envelope* Ducker::find(const std::string& bundleID) const noexcept
{
    const auto it = index_.find(bundleID);
    return it == index_.end() ? nullptr : &envelopes_[it->second];
}

double Ducker::currentGain(const std::string& bundleID) const noexcept
{
    const Envelope* envelope = find(bundleID);
    return envelope == nullptr ? 1.0 : envelope->gain;
}

void Ducker::advance(std::int64_t frames) noexcept { advanceBy(static_cast<double>(std::max<std::int64_t>(frames, 0))); }

void Ducker::advance(std::int64_t frames, double hostTimeSeconds) noexcept
{
    const double n = static_cast<double>(std::max<std::int64_t>(frames, 0));
    if (!std::isfinite(hostTimeSeconds)) {
        advanceBy(n);
        return;
    }
    if (!lastHostTimeSeconds_) {
        lastHostTimeSeconds_ = hostTimeSeconds;
        advanceBy(n);
        return;
    }
    if (!(hostTimeSeconds > *lastHostTimeSeconds_)) return;
    const double elapsedFrames = (hostTimeSeconds - *lastHostTimeSeconds_) * sampleRate_;
    lastHostTimeSeconds_ = hostTimeSeconds;
    advanceBy(std::min(elapsedFrames, n));
}

void Ducker::advanceBy(double frames) noexcept
{
    for (Envelope& envelope : envelopes_) {
        const double target = targetGain(envelope.bundleID);
        const double current = envelope.gain;
        if (std::fabs(target - current) < settledTolerance) {
            envelope.gain = target;
            continue;
        }
        const bool attack = current > target;
        const double timeFrames = (attack ? attackSeconds : envelope.recoverySeconds) * sampleRate_;
        double step = envelope.depth * frames;
        // A time shorter than one frame crosses the whole step at once.
        if (timeFrames >= 1.0) step /= timeFrames;
        envelope.gain = attack ? std::max(current - step, target) : std::min(current + step, target);
    }
}

} // namespace tolvan
