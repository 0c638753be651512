#include "TolvanService/RecencyTracker.hpp"

#include "Support/Clock.hpp"

#include <algorithm>
#include <utility>

namespace tolvan {

RecencyTracker::RecencyTracker(const std::map<std::string, double>& lastHeardAt, Clock now)
    : now_(now ? std::move(now) : Clock(kelmar::Clock::secondsSince1970)), lastHeard_(lastHeardAt)
{
}

void RecencyTracker::stamp(const std::string& bundleID)
{
    const double now = now_();
    std::lock_guard guard(lock_);
    lastHeard_[bundleID] = now;
}

std::optional<double> RecencyTracker::secondsSince(const std::string& bundleID) const
{
    std::lock_guard guard(lock_);
    auto it = lastHeard_.find(bundleID);
    if (it == lastHeard_.end()) return std::nullopt;
    return now_() - it->second;
}

std::vector<std::string> RecencyTracker::recent(double seconds) const
{
    const double cutoff = now_() - seconds;
    std::lock_guard guard(lock_);
    std::vector<std::pair<std::string, double>> heard;
    for (const auto& [id, at] : lastHeard_)
        if (at > cutoff) heard.emplace_back(id, at);
    std::stable_sort(heard.begin(), heard.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> out;
    out.reserve(heard.size());
    for (auto& [id, at] : heard) out.push_back(std::move(id));
    return out;
}

} // namespace tolvan
