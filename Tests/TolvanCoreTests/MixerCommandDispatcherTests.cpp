#include "TolvanCore/MixerCommandBuffer.hpp"
#include "TolvanCore/MixerCommandDispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <pthread.h>

using namespace tolvan;

namespace {

// ---- the buffer ----------------------------------------------------------

struct DispatchStep {
    std::optional<std::string> key;
    std::string value;
};

struct BufferCase {
    std::string name;
    std::vector<DispatchStep> appended;
    std::vector<std::string> drained;
};

class MixerCommandBufferOrder : public ::testing::TestWithParam<BufferCase> {};

TEST_P(MixerCommandBufferOrder, CoalescesWithinTheWindowAfterTheLastBarrier)
{
    MixerCommandBuffer<std::string> buffer;
    for (const auto& step : GetParam().appended) buffer.append(step.value, step.key);
    EXPECT_EQ(buffer.count(), GetParam().drained.size());
    std::vector<std::string> drained;
    while (auto value = buffer.popFirst()) drained.push_back(*value);
    EXPECT_EQ(drained, GetParam().drained);
    EXPECT_EQ(buffer.count(), 0u);
}

const std::optional<std::string> none;

INSTANTIATE_TEST_SUITE_P(
    Cases, MixerCommandBufferOrder,
    ::testing::Values(
        BufferCase{"Empty", {}, {}},
        BufferCase{"SameKeyReplacedAndMovedToTail", {{"k1", "A"}, {"k2", "B"}, {"k1", "C"}}, {"B", "C"}},
        BufferCase{"KeyBeforeBarrierKept", {{"k1", "A"}, {none, "X"}, {"k1", "C"}}, {"A", "X", "C"}},
        BufferCase{"BarriersNeverMerge", {{none, "X"}, {none, "Y"}}, {"X", "Y"}},
        BufferCase{"OnlyNewestReplaced", {{"k", "1"}, {"k", "2"}, {"k", "3"}, {"k", "4"}}, {"4"}},
        BufferCase{"WindowRestartsAfterEachBarrier",
                   {{"k", "1"}, {none, "X"}, {"k", "2"}, {"k", "3"}, {none, "Y"}, {"k", "4"}},
                   {"1", "X", "3", "Y", "4"}},
        BufferCase{"KeysAreExact", {{"app:a", "1"}, {"app:A", "2"}, {"app:a", "3"}}, {"2", "3"}},
        BufferCase{"EmptyKeyIsAKey", {{"", "1"}, {"", "2"}}, {"2"}}),
    [](const auto& info) { return info.param.name; });

TEST(MixerCommandBuffer, PopFirstOnEmptyGivesNothingAndStaysEmpty)
{
    MixerCommandBuffer<int> buffer;
    EXPECT_EQ(buffer.popFirst(), std::nullopt);
    EXPECT_EQ(buffer.count(), 0u);
    buffer.append(1, std::nullopt);
    EXPECT_EQ(buffer.popFirst(), 1);
    EXPECT_EQ(buffer.popFirst(), std::nullopt);
}

// ---- the dispatcher --------------------------------------------------------

constexpr auto liveness = std::chrono::seconds(20);

// Records what ran, in order, and lets a test wait for a number of runs.
class Journal {
public:
    void add(std::string entry)
    {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
        changed_.notify_all();
    }
    bool waitFor(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, liveness, [&] { return entries_.size() >= count; });
    }
    std::vector<std::string> entries()
    {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> entries_;
};

// A command that holds the queue until the test opens the gate.
struct Gate {
    std::promise<void> entered;
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    MixerCommandDispatcher::Command command()
    {
        return [this] {
            entered.set_value();
            opened.wait();
        };
    }
};

std::string currentThreadName()
{
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(MixerCommandDispatcher, RunsCommandsInOrderOffTheCallersThread)
{
    Journal journal;
    MixerCommandDispatcher dispatcher;
    const auto caller = std::this_thread::get_id();
    for (int i = 0; i < 5; ++i) {
        dispatcher.submit(std::nullopt, [&, i] {
            EXPECT_NE(std::this_thread::get_id(), caller);
            journal.add(std::to_string(i) + "@" + currentThreadName());
        });
    }
    ASSERT_TRUE(journal.waitFor(5));
    // Thread names are cut to 15 bytes.
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"0@tolvan.mixer-co", "1@tolvan.mixer-co", "2@tolvan.mixer-co",
                                                           "3@tolvan.mixer-co", "4@tolvan.mixer-co"}));
}

TEST(MixerCommandDispatcher, ConcurrentSubmittersLeaveOneCommandPerKeyWhileOneIsInFlight)
{
    Journal journal;
    Gate gate; // outlives the dispatcher, whose queue may still hold it
    MixerCommandDispatcher dispatcher;
    dispatcher.submit("app:held", gate.command());
    gate.entered.get_future().wait();

    constexpr int threads = 4;
    constexpr int valuesPerThread = 300;
    std::atomic<int> sharedRuns{0};
    std::vector<std::thread> submitters;
    for (int t = 0; t < threads; ++t) {
        submitters.emplace_back([&, t] {
            const std::string own = "app:" + std::to_string(t);
            for (int v = 0; v < valuesPerThread; ++v) {
                dispatcher.submit(own, [&, own, v] { journal.add(own + "=" + std::to_string(v)); });
                dispatcher.submit("output", [&] {
                    ++sharedRuns;
                    journal.add("output");
                });
            }
        });
    }
    for (auto& s : submitters) s.join();
    gate.open.set_value();

    ASSERT_TRUE(journal.waitFor(threads + 1));
    // A last unkeyed command marks the end of the backlog.
    std::promise<void> done;
    dispatcher.submit(std::nullopt, [&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(liveness), std::future_status::ready);

    std::map<std::string, int> runs;
    for (const auto& e : journal.entries()) ++runs[e];
    EXPECT_EQ(sharedRuns.load(), 1);
    for (int t = 0; t < threads; ++t) {
        const std::string last = "app:" + std::to_string(t) + "=" + std::to_string(valuesPerThread - 1);
        EXPECT_EQ(runs[last], 1) << "only the newest value of each key is sent";
    }
    EXPECT_EQ(journal.entries().size(), std::size_t(threads + 1));
}

TEST(MixerCommandDispatcher, CommandSubmittedFromACommandRunsAfterIt)
{
    Journal journal;
    MixerCommandDispatcher dispatcher;
    dispatcher.submit(std::nullopt, [&] {
        journal.add("outer start");
        dispatcher.submit(std::nullopt, [&] { journal.add("inner"); });
        // Give a wrongly started second drain the chance to show itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        journal.add("outer end");
    });
    ASSERT_TRUE(journal.waitFor(3));
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"outer start", "outer end", "inner"}));
}

TEST(MixerCommandDispatcher, SubmitAfterTheQueueRanDryStartsANewDrain)
{
    Journal journal;
    MixerCommandDispatcher dispatcher;
    for (int round = 0; round < 3; ++round) {
        dispatcher.submit("app:x", [&, round] { journal.add(std::to_string(round)); });
        ASSERT_TRUE(journal.waitFor(std::size_t(round + 1)));
        // Let the drain loop find the buffer empty and stop.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"0", "1", "2"}));
}

TEST(MixerCommandDispatcher, ACommandThatThrowsDoesNotStopTheOnesBehindIt)
{
    Journal journal;
    MixerCommandDispatcher dispatcher;
    dispatcher.submit(std::nullopt, [] { throw std::runtime_error("request failed"); });
    dispatcher.submit(std::nullopt, [&] { journal.add("after"); });
    ASSERT_TRUE(journal.waitFor(1));
    dispatcher.submit(std::nullopt, [&] { journal.add("later"); });
    ASSERT_TRUE(journal.waitFor(2));
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"after", "later"}));
}

TEST(MixerCommandDispatcher, DestructionRunsWhatIsQueued)
{
    Journal journal;
    {
        Gate gate;
        MixerCommandDispatcher dispatcher;
        dispatcher.submit(std::nullopt, gate.command());
        gate.entered.get_future().wait();
        for (int i = 0; i < 3; ++i) dispatcher.submit(std::nullopt, [&, i] { journal.add(std::to_string(i)); });
        gate.open.set_value();
    }
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"0", "1", "2"}));
}

} // namespace
