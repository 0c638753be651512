#pragma once

// Auto-Duck envelopes: the duck rules and the currently active trigger
// applications give an application a target gain, which its envelope
// follows linearly: 80 ms to cross the full depth going down, the rule's
// recovery time going back up. An envelope's figures come from the first
// rule that lists the application; only applications some rule lists ever
// move.
//
// Moving an envelope runs on the real-time thread: it allocates nothing and
// takes no lock.

#include "TolvanCore/AutoDuckRule.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tolvan::Ducker {

inline constexpr double attackSeconds = 0.08;

// One application's envelope.
struct Envelope {
    double depth = 0;           // linear distance crossed by one full attack or recovery
    double recoverySeconds = 0;
    double gain = 1.0;

    // Moves the gain by `frames` frames towards `target`, never past it.
    void move(double target, double frames, double sampleRate) noexcept;
};

// The envelope, at rest, of an application some rule lists (enabled or
// not); none for any other.
std::optional<Envelope> envelopeFor(const std::vector<AutoDuckRule>& rules, const std::string& bundleID);

// 1, or the deepest duck level of the enabled rules whose trigger is active
// and that list the application (rules do not multiply).
double targetGain(const std::vector<AutoDuckRule>& rules, const std::set<std::string>& activeTriggers,
                  const std::string& bundleID) noexcept;

// Turns the host times of successive cycles into frames to move by.
class Timing {
public:
    // The frames a cycle of `frames` at `hostTimeSeconds` moves an envelope:
    // the host time elapsed since the last timed cycle, never more than
    // `frames` (the first cycle: `frames`). None for a time that is not later
    // than the last one; `frames` (not remembered) for a time that is not
    // finite. A negative frame count counts as 0.
    std::optional<double> frames(std::int64_t frames, double hostTimeSeconds, double sampleRate) noexcept;

private:
    std::optional<double> lastHostTimeSeconds_;
};

} // namespace tolvan::Ducker
