#pragma once

// The moments this test process was stopped from outside: a thread that
// wakes every 10 ms on the steady clock and notes each wake that came late
// by more than `threshold`. Something that stops every process of the
// machine for a while (a debugger, a job control stop, a host that pauses
// the virtual machine) stops the graph's daemon too, whose timer-driven
// sinks then run every cycle they missed back to back once it resumes: the
// clients cannot keep up and the devices play silence for a moment that no
// program of ours caused. A test that measures silences says when its
// process was stopped, rather than taking that silence for the program's.

#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

class MachinePauses {
public:
    using Clock = std::chrono::steady_clock;
    struct Pause {
        Clock::time_point from, to;
        double seconds() const { return std::chrono::duration<double>(to - from).count(); }
    };

    explicit MachinePauses(Clock::duration threshold = std::chrono::seconds(1))
        : threshold_(threshold), thread_([this] { watch(); })
    {
    }
    ~MachinePauses()
    {
        stop_ = true;
        thread_.join();
    }
    MachinePauses(const MachinePauses&) = delete;
    MachinePauses& operator=(const MachinePauses&) = delete;

    std::vector<Pause> pauses() const
    {
        std::lock_guard lock(mutex_);
        return pauses_;
    }
    // The pauses that ended after `since`.
    std::vector<Pause> since(Clock::time_point since) const
    {
        std::vector<Pause> found;
        for (const Pause& pause : pauses())
            if (pause.to > since) found.push_back(pause);
        return found;
    }
    // For a failure's message: empty when nothing stopped the process.
    std::string describe() const
    {
        const auto all = pauses();
        if (all.empty()) return {};
        std::ostringstream text;
        text << "\nthis process was stopped from outside " << all.size() << " time(s):";
        for (const Pause& pause : all)
            text << " " << std::chrono::duration<double>(pause.from - start_).count() << " s after the test began, for "
                 << pause.seconds() << " s;";
        return text.str();
    }

private:
    void watch()
    {
        auto last = Clock::now();
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const auto now = Clock::now();
            if (now - last > threshold_) {
                std::lock_guard lock(mutex_);
                pauses_.push_back({last, now});
            }
            last = now;
        }
    }

    const Clock::duration threshold_;
    const Clock::time_point start_ = Clock::now();
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<Pause> pauses_;
    std::thread thread_;
};
