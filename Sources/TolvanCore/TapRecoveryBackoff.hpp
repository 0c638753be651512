#pragma once

// Rations recovery attempts per key with exponential back-off. The delays
// after successive attempts run initialDelay, 2x, 4x, ... capped at
// maximumDelay (2, 4, 8, 16, 30, 30, ... s for 2 and 30). The issue names the
// reason for recovering together with the facts it was seen with, so a new
// reason starts a new run of attempts at once.
//
// A plain value without a clock: the owner passes the time in (one clock per
// instance) and guards the instance with its own lock or queue.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tolvan {

class TapRecoveryBackoff {
public:
    // The initial delay is at least 0.1 s (NaN gives 0.1); the maximum is at
    // least the initial delay (NaN gives the initial delay).
    TapRecoveryBackoff(double initialDelay, double maximumDelay);

    // Whether an attempt for this key and issue may be made now; a true
    // answer counts the attempt. An attempt exactly when the delay ends is
    // allowed.
    bool permit(const std::string& key, const std::string& issue, double now);
    // Forgets the key.
    void reset(const std::string& key);
    // When the next attempt for this key and issue may be made (the time
    // `permit` was last given plus its delay); none when one may be made
    // at any time.
    std::optional<double> nextAllowedAt(const std::string& key, const std::string& issue) const;

    double initialDelay() const { return initialDelay_; }
    double maximumDelay() const { return maximumDelay_; }

    bool operator==(const TapRecoveryBackoff&) const = default;

private:
    struct Entry {
        std::string issue;
        std::int64_t attempt = 1; // 1 for the first attempt of a run
        double nextAllowedAt = 0; // no further attempt for the same issue before this

        bool operator==(const Entry&) const = default;
    };

    std::map<std::string, Entry> entries_;
    double initialDelay_;
    double maximumDelay_;
};

} // namespace tolvan
