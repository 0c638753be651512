// Whether a client watches the workers' meters: told at once when a status
// is asked for, and once the window has passed since the last ask. Its
// timers run on a real queue; what they decide reads the test's clock, and
// the test waits for each look a timer takes.

#include "TolvanService/MetricsWatch.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace tolvan {
namespace {

// In the clock's seconds, and as short in real ones: each look a timer takes
// decides by the clock alone.
constexpr double watchWindow = 0.05;

// The clock the watch reads, which counts its reads, and what the watch told.
class WatchedClock {
public:
    static constexpr std::chrono::seconds patience{10};

    double read()
    {
        const std::lock_guard guard(lock_);
        ++reads_;
        changed_.notify_all();
        return now_;
    }
    void set(double now)
    {
        const std::lock_guard guard(lock_);
        now_ = now;
    }
    void told(bool watched)
    {
        const std::lock_guard guard(lock_);
        said_ += watched ? '+' : '-';
        if (!watched) ++lapses_;
        changed_.notify_all();
    }
    void mark()
    {
        const std::lock_guard guard(lock_);
        said_ += '.';
    }
    int reads() const
    {
        const std::lock_guard guard(lock_);
        return reads_;
    }
    int lapses() const
    {
        const std::lock_guard guard(lock_);
        return lapses_;
    }
    // Waits until the clock was read `count` times in all.
    void awaitReads(int count)
    {
        std::unique_lock guard(lock_);
        if (!changed_.wait_for(guard, patience, [&] { return reads_ >= count; }))
            ADD_FAILURE() << "no timer looked at the clock";
    }
    void awaitLapses(int count)
    {
        std::unique_lock guard(lock_);
        if (!changed_.wait_for(guard, patience, [&] { return lapses_ >= count; }))
            ADD_FAILURE() << "the watch never lapsed";
    }
    std::string said() const
    {
        const std::lock_guard guard(lock_);
        return said_;
    }

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    double now_ = 0;
    int reads_ = 0;
    int lapses_ = 0;
    std::string said_;
};

// A script, one word each: `ask@t` asks for a status at t on the clock,
// `clock@t` sets the clock, `look` waits until a timer has looked at the
// clock once more, `lapse` until the watch said nobody watches, and `end`
// ends the watch and moves the clock far on, then waits past the timers it
// had set. After `look`,
// `lapse` and `end`, `.` marks the step in what the watch said (`+`
// watched, `-` not).
struct MetricsWatchCase {
    const char* name;
    const char* script;
    const char* said;
    bool watchingAtTheEnd;
};

void PrintTo(const MetricsWatchCase& c, std::ostream* os) { *os << c.name; }

class MetricsWatchTimes : public ::testing::TestWithParam<MetricsWatchCase> {};

TEST_P(MetricsWatchTimes, TellEachChangeOnce)
{
    const MetricsWatchCase& c = GetParam();
    platform::dispatch::SerialQueue queue("tolvan.test-metrics-watch");
    WatchedClock clock;
    auto watch = std::make_unique<MetricsWatch>(
        queue, [&] { return clock.read(); }, [&](bool watched) { clock.told(watched); }, watchWindow);
    bool watching = false;
    std::istringstream script(c.script);
    for (std::string step; script >> step;) {
        if (step.starts_with("ask@")) {
            const double at = std::stod(step.substr(4));
            queue.sync([&] {
                clock.set(at);
                watch->asked();
            });
        } else if (step.starts_with("clock@")) {
            const double at = std::stod(step.substr(6));
            queue.sync([&] { clock.set(at); });
        } else if (step == "look") {
            clock.awaitReads(clock.reads() + 1);
            // The look ends on the queue.
            queue.sync([] {});
            clock.mark();
        } else if (step == "lapse") {
            clock.awaitLapses(clock.lapses() + 1);
            clock.mark();
        } else if (step == "end") {
            // Its timer, were it to look, would find the window long passed.
            queue.sync([&] {
                watch.reset();
                clock.set(1);
            });
            // Delayed work runs in the order it is due: this runs after
            // every timer the watch set.
            std::mutex lock;
            std::condition_variable ran;
            bool done = false;
            queue.after(3 * watchWindow, [&] {
                const std::lock_guard guard(lock);
                done = true;
                ran.notify_all();
            });
            std::unique_lock guard(lock);
            ASSERT_TRUE(ran.wait_for(guard, WatchedClock::patience, [&] { return done; }));
            clock.mark();
        } else {
            FAIL() << "unknown step " << step;
        }
    }
    if (watch) queue.sync([&] { watching = watch->watching(); });
    EXPECT_EQ(clock.said(), c.said);
    EXPECT_EQ(watching, c.watchingAtTheEnd);
    queue.sync([&] { watch.reset(); });
}

INSTANTIATE_TEST_SUITE_P(MetricsWatch, MetricsWatchTimes,
    ::testing::ValuesIn(std::vector<MetricsWatchCase>{
        // The first status asked for watches at once.
        {"FirstAskWatchesAtOnce", "ask@0", "+", true},
        // Asked again meanwhile, it is told nothing new.
        {"AsksWhileWatchingTellNothing", "ask@0 ask@0.01 ask@0.02", "+", true},
        // The window after the last ask passed: nobody watches.
        {"LapsesOnceTheWindowPassed", "ask@0 clock@0.06 lapse", "+-.", false},
        // An ask within the window keeps it from the window after it, and
        // it lapses once that has passed.
        {"AskWithinTheWindowMovesTheLapse", "ask@0 ask@0.04 clock@0.06 look clock@0.1 lapse", "+.-.", false},
        // Asked after a lapse, it watches again.
        {"AskAfterALapseWatchesAgain", "ask@0 clock@0.06 lapse ask@0.07", "+-.+", true},
        // A watch ended is told nothing more, whatever its timers find.
        {"EndedWatchTellsNothing", "ask@0 end", "+.", false},
    }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tolvan
