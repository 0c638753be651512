#pragma once

// Auto-Duck envelopes: turns the duck rules and the currently active trigger
// applications into one gain per ducked application, moved along a linear
// envelope: 80 ms to cross the full depth going down, the rule's recovery
// time going back up.
//
// The rules are fixed for the life of a Ducker (a change of rules builds a
// new one), so everything that depends on them only is worked out at
// construction. The advances run on the real-time thread: they allocate
// nothing and take no lock. The Ducker has no lock of its own; its owner
// serialises every access.

#include "TolvanCore/AutoDuckRule.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace tolvan {

class Ducker {
public:
    static constexpr double attackSeconds = 0.08;

    // One application's envelope, with the figures of the first rule that
    // lists it.
    struct Envelope {
        double depth = 0;           // linear distance crossed by one full attack or recovery
        double recoverySeconds = 0;
        double gain = 1.0;

        // Moves the gain by `frames` frames towards `target`.
        void move(double target, double frames, double sampleRate) noexcept;
    };
    // The envelope of an application some rule lists (enabled or not); none
    // for any other.
    static std::optional<Envelope> envelopeFor(const std::vector<AutoDuckRule>& rules, const std::string& bundleID);
    // 1, or the deepest duck level of the enabled rules whose trigger is
    // active and that list the application (rules do not multiply).
    static double targetGain(const std::vector<AutoDuckRule>& rules, const std::set<std::string>& activeTriggers,
                             const std::string& bundleID) noexcept;

    // Turns the host times of successive cycles into frames to move by.
    class Timing {
    public:
        // The frames a cycle of `frames` at `hostTimeSeconds` moves the
        // envelopes: the host time elapsed since the last timed cycle, never
        // more than `frames`. None for a time that is not later than the last
        // one; `frames` (not remembered) for a time that is not finite.
        std::optional<double> frames(std::int64_t frames, double hostTimeSeconds, double sampleRate) noexcept;

    private:
        std::optional<double> lastHostTimeSeconds_;
    };

    Ducker(std::vector<AutoDuckRule> rules, double sampleRate);

    const std::vector<AutoDuckRule>& rules() const noexcept { return rules_; }
    double sampleRate() const noexcept { return sampleRate_; }

    void setActiveTriggers(std::set<std::string> triggers);
    const std::set<std::string>& currentActiveTriggers() const noexcept { return activeTriggers_; }

    // targetGain() for this Ducker's rules and triggers.
    double targetGain(const std::string& bundleID) const noexcept;
    // Where the application's envelope stands; 1 when it has never moved.
    double currentGain(const std::string& bundleID) const noexcept;

    // Moves every envelope by max(frames, 0) frames.
    void advance(std::int64_t frames) noexcept;
    // Moves every envelope by the host time elapsed since the last timed
    // advance, never by more than `frames`. A time that is not later than
    // the last one moves nothing; a time that is not finite moves by
    // `frames` and is not remembered.
    void advance(std::int64_t frames, double hostTimeSeconds) noexcept;

private:
    // Only applications some rule lists ever move.
    struct Listed {
        std::string bundleID;
        Envelope envelope;
    };

    void advanceBy(double frames) noexcept;
    const Envelope* find(const std::string& bundleID) const noexcept;

    std::vector<AutoDuckRule> rules_;
    double sampleRate_;
    std::set<std::string> activeTriggers_;
    std::vector<Listed> envelopes_;
    std::unordered_map<std::string, std::size_t> index_;
    Timing timing_;
};

} // namespace tolvan
