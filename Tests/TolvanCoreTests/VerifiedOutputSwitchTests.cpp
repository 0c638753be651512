#include "TolvanCore/VerifiedOutputSwitch.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace tolvan;

namespace {

// The default output as a scripted audio host shows it: a request is accepted
// or refused; once accepted, the default becomes `settles` at the
// `visibleAt`-th read after the request (1-based; 0: the default never moves).
struct Host {
    std::optional<std::string> current;
    bool accept = true;
    std::optional<std::string> settles;
    int visibleAt = 0;

    bool requested = false;
    int requests = 0;
    int reads = 0;
    int readsAfterRequest = 0;

    bool request()
    {
        ++requests;
        requested = requested || accept;
        return accept;
    }

    std::optional<std::string> read()
    {
        ++reads;
        if (requested) {
            ++readsAfterRequest;
            if (visibleAt > 0 && readsAfterRequest >= visibleAt) current = settles;
        }
        return current;
    }
};

// A serial queue run by hand. Scheduled steps are counted apart from
// deferred answers of the host.
struct Loop {
    std::deque<std::function<void()>> queue;
    int scheduled = 0;
    bool runStepsAtOnce = false;

    void schedule(std::function<void()> step)
    {
        ++scheduled;
        if (runStepsAtOnce)
            step();
        else
            queue.push_back(std::move(step));
    }
    void post(std::function<void()> work) { queue.push_back(std::move(work)); }
    void drain()
    {
        for (int guard = 0; !queue.empty() && guard < 100000; ++guard) {
            auto work = std::move(queue.front());
            queue.pop_front();
            work();
        }
        ASSERT_TRUE(queue.empty()) << "the run never settled";
    }
};

struct Counts {
    bool result;
    int requests;
    int reads;
    int waits; // waits of the blocking form, scheduled steps of the others
};

struct Scenario {
    const char* name;
    std::string target;
    std::int64_t attempts;
    std::optional<std::string> initial;
    bool accept;
    std::optional<std::string> settles;
    int visibleAt;
    Counts blocking;    // also performAsync, whose scheduled steps stand for the waits
    Counts nonblocking; // no read before the request
};

const std::vector<Scenario>& scenarios()
{
    static const std::vector<Scenario> table{
        {"already the default", "B", 3, "B", true, std::nullopt, 0, {true, 0, 1, 0}, {true, 1, 1, 0}},
        {"lands at once", "B", 3, "A", true, "B", 1, {true, 1, 2, 0}, {true, 1, 1, 0}},
        {"lands late", "B", 5, "A", true, "B", 3, {true, 1, 4, 2}, {true, 1, 3, 2}},
        {"lands on the last read", "B", 3, "A", true, "B", 4, {true, 1, 5, 3}, {true, 1, 4, 3}},
        {"lands one read too late", "B", 3, "A", true, "B", 5, {false, 1, 5, 3}, {false, 1, 4, 3}},
        {"never lands", "B", 3, "A", true, std::nullopt, 0, {false, 1, 5, 3}, {false, 1, 4, 3}},
        {"never lands, one attempt", "B", 1, "A", true, std::nullopt, 0, {false, 1, 3, 1}, {false, 1, 2, 1}},
        {"never lands, two attempts", "B", 2, "A", true, std::nullopt, 0, {false, 1, 4, 2}, {false, 1, 3, 2}},
        {"settles on another device", "B", 3, "A", true, "C", 1, {false, 1, 5, 3}, {false, 1, 4, 3}},
        {"refused write", "B", 3, "A", false, "B", 1, {false, 1, 1, 0}, {false, 1, 0, 0}},
        {"unreadable default, then lands", "B", 3, std::nullopt, true, "B", 2, {true, 1, 3, 1}, {true, 1, 2, 1}},
        {"unreadable throughout", "B", 3, std::nullopt, true, std::nullopt, 0, {false, 1, 5, 3}, {false, 1, 4, 3}},
        {"empty target", "", 3, "A", true, "", 1, {false, 0, 0, 0}, {false, 0, 0, 0}},
        {"no attempts", "B", 0, "A", true, "B", 1, {false, 0, 0, 0}, {false, 0, 0, 0}},
        {"negative attempts", "B", -1, "A", true, "B", 1, {false, 0, 0, 0}, {false, 0, 0, 0}},
    };
    return table;
}

Host hostFor(const Scenario& s)
{
    Host host;
    host.current = s.initial;
    host.accept = s.accept;
    host.settles = s.settles;
    host.visibleAt = s.visibleAt;
    return host;
}

TEST(VerifiedOutputSwitch, BlockingSwitchReportsOnlyAConfirmedTarget)
{
    for (const auto& s : scenarios()) {
        SCOPED_TRACE(s.name);
        Host host = hostFor(s);
        int waits = 0;
        const bool result = VerifiedOutputSwitch::perform(
            s.target, s.attempts, [&] { return host.request(); }, [&] { return host.read(); }, [&] { ++waits; });
        EXPECT_EQ(result, s.blocking.result);
        EXPECT_EQ(host.requests, s.blocking.requests);
        EXPECT_EQ(host.reads, s.blocking.reads);
        EXPECT_EQ(waits, s.blocking.waits);
    }
}

TEST(VerifiedOutputSwitch, AsyncSwitchPollsThroughTheSchedulerAndCompletesOnce)
{
    for (const bool stepsAtOnce : {false, true}) {
        for (const auto& s : scenarios()) {
            SCOPED_TRACE(std::string(s.name) + (stepsAtOnce ? " (steps run at once)" : " (steps queued)"));
            Host host = hostFor(s);
            Loop loop;
            loop.runStepsAtOnce = stepsAtOnce;
            std::vector<bool> completions;
            VerifiedOutputSwitch::performAsync(
                s.target, s.attempts, [&] { return host.request(); }, [&] { return host.read(); }, [] { return true; },
                [&](VerifiedOutputSwitch::Step step) { loop.schedule(std::move(step)); },
                [&](bool ok) { completions.push_back(ok); });
            loop.drain();
            ASSERT_EQ(completions.size(), 1u);
            EXPECT_EQ(completions.front(), s.blocking.result);
            EXPECT_EQ(host.requests, s.blocking.requests);
            EXPECT_EQ(host.reads, s.blocking.reads);
            EXPECT_EQ(loop.scheduled, s.blocking.waits);
        }
    }
}

// The request and each read answer either at once or later through the
// queue; the steps are queued or run at once.
struct NonblockingMode {
    bool answersLater;
    bool stepsAtOnce;
};

TEST(VerifiedOutputSwitch, NonblockingSwitchAlwaysRequestsAndCompletesOnce)
{
    for (const NonblockingMode mode : {NonblockingMode{false, false}, NonblockingMode{true, false},
                                       NonblockingMode{false, true}, NonblockingMode{true, true}}) {
        for (const auto& s : scenarios()) {
            SCOPED_TRACE(std::string(s.name) + (mode.answersLater ? ", answers later" : ", answers at once") +
                         (mode.stepsAtOnce ? ", steps at once" : ", steps queued"));
            Host host = hostFor(s);
            Loop loop;
            loop.runStepsAtOnce = mode.stepsAtOnce;
            const auto deliver = [&](std::function<void()> answer) {
                if (mode.answersLater)
                    loop.post(std::move(answer));
                else
                    answer();
            };
            std::vector<bool> completions;
            VerifiedOutputSwitch::performNonblocking(
                s.target, s.attempts,
                [&](VerifiedOutputSwitch::RequestAnswer answer) {
                    const bool accepted = host.request();
                    deliver([answer, accepted] { answer(accepted); });
                },
                [&](VerifiedOutputSwitch::ReadAnswer answer) {
                    auto uid = host.read();
                    deliver([answer, uid] { answer(uid); });
                },
                [] { return true; }, [&](VerifiedOutputSwitch::Step step) { loop.schedule(std::move(step)); },
                [&](bool ok) { completions.push_back(ok); });
            loop.drain();
            ASSERT_EQ(completions.size(), 1u);
            EXPECT_EQ(completions.front(), s.nonblocking.result);
            EXPECT_EQ(host.requests, s.nonblocking.requests);
            EXPECT_EQ(host.reads, s.nonblocking.reads);
            EXPECT_EQ(loop.scheduled, s.nonblocking.waits);
        }
    }
}

// ---- cancellation --------------------------------------------------------

// `isCurrent` answers true for its first `trueAnswers` calls, then false.
struct Wanted {
    int trueAnswers;
    int calls = 0;
    bool operator()() { return calls++ < trueAnswers; }
};

struct AsyncCancel {
    const char* name;
    int trueAnswers;
    int reads;
    int requests;
    int scheduled;
};

TEST(VerifiedOutputSwitch, AsyncSwitchNoLongerWantedEndsWithFalseAtItsNextCheck)
{
    // The default never moves; 5 attempts would schedule 5 steps.
    const std::vector<AsyncCancel> cases{
        {"never wanted", 0, 0, 0, 0},
        {"superseded during the request", 1, 1, 1, 0},
        {"superseded before the first step", 2, 2, 1, 1},
        {"superseded after two steps", 4, 4, 1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        host.current = "A";
        Loop loop;
        Wanted wanted{c.trueAnswers};
        std::vector<bool> completions;
        VerifiedOutputSwitch::performAsync(
            "B", 5, [&] { return host.request(); }, [&] { return host.read(); }, [&] { return wanted(); },
            [&](VerifiedOutputSwitch::Step step) { loop.schedule(std::move(step)); },
            [&](bool ok) { completions.push_back(ok); });
        loop.drain();
        EXPECT_EQ(completions, std::vector<bool>{false});
        EXPECT_EQ(host.reads, c.reads);
        EXPECT_EQ(host.requests, c.requests);
        EXPECT_EQ(loop.scheduled, c.scheduled);
    }
}

TEST(VerifiedOutputSwitch, NonblockingSwitchNoLongerWantedEndsWithFalseAtItsNextCheck)
{
    // isCurrent is asked before the request, when the request answers,
    // before each read and when each read answers.
    const std::vector<AsyncCancel> cases{
        {"never wanted", 0, 0, 0, 0},
        {"superseded while the request is pending", 1, 0, 1, 0},
        {"superseded before the first read", 2, 0, 1, 0},
        {"superseded while the first read is pending", 3, 1, 1, 0},
        {"superseded before the second read", 4, 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        host.current = "A";
        Loop loop;
        Wanted wanted{c.trueAnswers};
        std::vector<bool> completions;
        VerifiedOutputSwitch::performNonblocking(
            "B", 5,
            [&](VerifiedOutputSwitch::RequestAnswer answer) {
                const bool accepted = host.request();
                loop.post([answer, accepted] { answer(accepted); });
            },
            [&](VerifiedOutputSwitch::ReadAnswer answer) {
                auto uid = host.read();
                loop.post([answer, uid] { answer(uid); });
            },
            [&] { return wanted(); }, [&](VerifiedOutputSwitch::Step step) { loop.schedule(std::move(step)); },
            [&](bool ok) { completions.push_back(ok); });
        loop.drain();
        EXPECT_EQ(completions, std::vector<bool>{false});
        EXPECT_EQ(host.reads, c.reads);
        EXPECT_EQ(host.requests, c.requests);
        EXPECT_EQ(loop.scheduled, c.scheduled);
    }
}

// ---- lifetime --------------------------------------------------------------

TEST(VerifiedOutputSwitch, AsyncRunsReleaseTheCallersClosuresOnceComplete)
{
    auto token = std::make_shared<int>(0);
    Host host;
    host.current = "A";
    host.settles = "B";
    host.visibleAt = 3;
    Loop loop;
    bool done = false;
    VerifiedOutputSwitch::performAsync(
        "B", 5, [&] { return host.request(); }, [&, token] { return host.read(); }, [token] { return true; },
        [&, token](VerifiedOutputSwitch::Step step) { loop.schedule(std::move(step)); },
        [&, token](bool ok) { done = ok; });
    EXPECT_GT(token.use_count(), 1);
    loop.drain();
    EXPECT_TRUE(done);
    EXPECT_EQ(token.use_count(), 1);
}

TEST(VerifiedOutputSwitch, NonblockingRunIgnoresAnswersThatArriveAfterItEnded)
{
    // A host that answers its read callback twice: the run has already
    // completed on the first answer and the second changes nothing.
    Loop loop;
    std::vector<bool> completions;
    VerifiedOutputSwitch::ReadAnswer kept;
    VerifiedOutputSwitch::performNonblocking(
        "B", 3, [&](VerifiedOutputSwitch::RequestAnswer answer) { answer(true); },
        [&](VerifiedOutputSwitch::ReadAnswer answer) {
            kept = answer;
            answer(std::string("B"));
        },
        [] { return true; }, [&](VerifiedOutputSwitch::Step step) { loop.schedule(std::move(step)); },
        [&](bool ok) { completions.push_back(ok); });
    ASSERT_TRUE(kept);
    kept(std::string("A"));
    kept(std::nullopt);
    loop.drain();
    EXPECT_EQ(completions, std::vector<bool>{true});
    EXPECT_EQ(loop.scheduled, 0);
}

} // namespace
