#pragma once

// How long processes waited for a processor while they could run (the
// kernel's run-queue delay, /proc/PID/task/TID/schedstat): what tells a
// step that was late because the machine held up those it passes through
// from one that was late of its own.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

// How long each thread of the processes `pids` has waited for a processor
// while it could run, by thread; none where the process is not there to say.
inline std::optional<std::map<pid_t, std::chrono::nanoseconds>> waitsForAProcessor(const std::vector<pid_t>& pids)
{
    std::map<pid_t, std::chrono::nanoseconds> waits;
    for (const pid_t pid : pids) {
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
            std::ifstream stat(task.path() / "schedstat");
            long long running = 0, waiting = 0;
            // A thread that ended since it was listed waits no more.
            if (!(stat >> running >> waiting)) continue;
            waits[static_cast<pid_t>(std::atoi(task.path().filename().c_str()))] = std::chrono::nanoseconds(waiting);
        }
        if (error) return std::nullopt;
    }
    return waits;
}

// How long the threads of `after` waited in all since `before`: a thread
// that ended meanwhile is not counted (what it waited went with it), one
// that began counts from its start.
inline std::chrono::nanoseconds waitedSince(
    const std::map<pid_t, std::chrono::nanoseconds>& before, const std::map<pid_t, std::chrono::nanoseconds>& after)
{
    std::chrono::nanoseconds waited{0};
    for (const auto& [tid, total] : after) {
        const auto earlier = before.find(tid);
        waited += earlier == before.end() ? total : total - earlier->second;
    }
    return waited;
}

// What each of a few named processes waited for a processor from the
// moment this is made until `read` is asked: the longest any one of them
// waited (its threads summed), and each one's in milliseconds ("service 3,
// daemon 41"; "?" for one that was not there to say).
class ProcessorWaits {
public:
    explicit ProcessorWaits(std::vector<std::pair<std::string, pid_t>> processes) : processes_(std::move(processes))
    {
        for (const auto& [name, pid] : processes_) before_.push_back(waitsForAProcessor({pid}));
    }

    struct Reading {
        std::chrono::nanoseconds longest{0};
        std::string text;
    };
    Reading read() const
    {
        Reading reading;
        for (std::size_t p = 0; p < processes_.size(); ++p) {
            const auto after = waitsForAProcessor({processes_[p].second});
            const auto waited = after && before_[p] ? waitedSince(*before_[p], *after) : std::chrono::nanoseconds{0};
            reading.longest = std::max(reading.longest, waited);
            reading.text += (reading.text.empty() ? "" : ", ") + processes_[p].first + " "
                + (after && before_[p] ? std::to_string(waited.count() / 1000000) : "?");
        }
        return reading;
    }

private:
    std::vector<std::pair<std::string, pid_t>> processes_;
    std::vector<std::optional<std::map<pid_t, std::chrono::nanoseconds>>> before_;
};
