#pragma once

// When each application was last heard (produced audio), seeded from the
// stored last-heard times at start and stamped by the audio-activity
// callbacks from any thread. It never forgets an application.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolvan {

class RecencyTracker {
public:
    // Seconds since 1970.
    using Clock = std::function<double()>;

    // `lastHeardAt`: bundle identifier → seconds since 1970.
    explicit RecencyTracker(const std::map<std::string, double>& lastHeardAt, Clock now = {});

    // Records now as the application's last-heard time.
    void stamp(const std::string& bundleID);
    // Seconds from the last time the application was heard until now; none
    // when it was never heard.
    std::optional<double> secondsSince(const std::string& bundleID) const;
    // The applications heard strictly within the last `seconds`, most
    // recently heard first.
    std::vector<std::string> recent(double seconds) const;

private:
    Clock now_;
    mutable std::mutex lock_; // guards lastHeard_
    std::map<std::string, double> lastHeard_;
};

} // namespace tolvan
