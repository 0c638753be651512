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

void Ducker::Envelope::move(double target, double frames, double sampleRate) noexcept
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

std::optional<Ducker::Envelope> Ducker::envelopeFor(const std::vector<AutoDuckRule>& rules,
                                                    const std::string& bundleID)
{
    for (const AutoDuckRule& rule : rules) {
        if (!lists(rule, bundleID)) continue;
        const double depth = std::max(1.0 - kelmar::Audio::linear(rule.duckDB), smallestDepth);
        return Envelope{depth, rule.recoveryMS * 0.001};
    }
    return std::nullopt;
}

double Ducker::targetGain(const std::vector<AutoDuckRule>& rules, const std::set<std::string>& activeTriggers,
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

std::optional<double> Ducker::Timing::frames(std::int64_t frames, double hostTimeSeconds, double sampleRate) noexcept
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

Ducker::Ducker(std::vector<AutoDuckRule> rules, double sampleRate)
    : rules_(std::move(rules)), sampleRate_(sampleRate)
{
    // Every application listed by any rule, enabled or not.
    for (const AutoDuckRule& rule : rules_) {
        for (const std::string& bundleID : rule.duckedBundleIDs) {
            if (index_.contains(bundleID)) continue;
            index_.emplace(bundleID, envelopes_.size());
            envelopes_.push_back(Listed{bundleID, *envelopeFor(rules_, bundleID)});
        }
    }
}

void Ducker::setActiveTriggers(std::set<std::string> triggers) { activeTriggers_ = std::move(triggers); }

double Ducker::targetGain(const std::string& bundleID) const noexcept
{
    return targetGain(rules_, activeTriggers_, bundleID);
}

const Ducker::Envelope* Ducker::find(const std::string& bundleID) const noexcept
{
    const auto it = index_.find(bundleID);
    return it == index_.end() ? nullptr : &envelopes_[it->second].envelope;
}

double Ducker::currentGain(const std::string& bundleID) const noexcept
{
    const Envelope* envelope = find(bundleID);
    return envelope == nullptr ? 1.0 : envelope->gain;
}

void Ducker::advance(std::int64_t frames) noexcept { advanceBy(static_cast<double>(std::max<std::int64_t>(frames, 0))); }

void Ducker::advance(std::int64_t frames, double hostTimeSeconds) noexcept
{
    if (const auto n = timing_.frames(frames, hostTimeSeconds, sampleRate_)) advanceBy(*n);
}

void Ducker::advanceBy(double frames) noexcept
{
    for (Listed& listed : envelopes_)
        listed.envelope.move(targetGain(listed.bundleID), frames, sampleRate_);
}

} // namespace tolvan
