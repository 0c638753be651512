#include "TolvanCore/TapRecoveryBackoff.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvan {

TapRecoveryBackoff::TapRecoveryBackoff(double initialDelay, double maximumDelay)
    : initialDelay_(std::fmax(initialDelay, 0.1))
    , maximumDelay_(std::fmax(maximumDelay, initialDelay_))
{
}

bool TapRecoveryBackoff::permit(const std::string& key, const std::string& issue, double now)
{
    const auto found = entries_.find(key);
    const bool sameIssue = found != entries_.end() && found->second.issue == issue;
    if (sameIssue && found->second.nextAllowedAt > now) return false;

    std::int64_t attempt = 1;
    if (sameIssue) {
        const std::int64_t previous = found->second.attempt;
        attempt = previous < std::numeric_limits<std::int64_t>::max() ? previous + 1 : previous;
    }
    const std::int64_t exponent = std::clamp<std::int64_t>(attempt - 1, 0, 20);
    const double delay = std::fmin(initialDelay_ * std::ldexp(1.0, static_cast<int>(exponent)), maximumDelay_);
    entries_[key] = Entry{issue, attempt, now + delay};
    return true;
}

void TapRecoveryBackoff::reset(const std::string& key) { entries_.erase(key); }

std::optional<double> TapRecoveryBackoff::nextAllowedAt(const std::string& key, const std::string& issue) const
{
    const auto found = entries_.find(key);
    if (found == entries_.end() || found->second.issue != issue) return std::nullopt;
    return found->second.nextAllowedAt;
}

} // namespace tolvan
