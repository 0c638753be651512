// The writer of a tap worker's state lines: only the newest state goes out,
// a whole line when asked for, and a write that cannot finish ends the
// writing for good, said once. The pipe is a callback the test holds, which
// can keep a write waiting or fail it, so every ordering is the test's own.

#include "TolvanService/WorkerStateWriter.hpp"

#include "WorkerProtocol/TapWorkerEnvelope.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tolvan {
namespace {

// The state numbered `n`, at a level of its own.
TapWorkerState numberedState(int n)
{
    TapWorkerState state;
    state.app.id = state.app.displayName = "com.example.player";
    state.app.volume = n / 10.0;
    return state;
}

// A line as the worker would read it: "whole#3" or "change#3".
std::string describedLine(const std::string& line)
{
    const auto envelope = TapWorkerEnvelope::decodeLine(line);
    if (!envelope) return "undecodable";
    const std::string kind = envelope->state ? "whole" : envelope->change ? "change" : "other";
    return kind + "#" + (envelope->sequence ? std::to_string(*envelope->sequence) : "?");
}

// The worker's pipe: it records each line written, and can keep the next
// write waiting until released, or fail it.
class HeldPipe {
public:
    // How long a wait for what the writer does may last before the test
    // fails: only a writer that never does it waits that long.
    static constexpr std::chrono::seconds patience{10};

    bool write(const std::string& line)
    {
        std::unique_lock guard(lock_);
        // Whether it fails is decided as it begins: the test may ask for the
        // next one to fail while this one is held.
        const bool fails = std::exchange(failNext_, false);
        if (std::exchange(holdNext_, false)) {
            held_ = true;
            changed_.notify_all();
            changed_.wait(guard, [this] { return !held_; });
        }
        lines_.push_back(describedLine(line) + (fails ? " failed" : ""));
        return !fails;
    }
    void stalled()
    {
        const std::lock_guard guard(lock_);
        ++stalls_;
        changed_.notify_all();
    }

    void holdNext()
    {
        const std::lock_guard guard(lock_);
        holdNext_ = true;
    }
    void failNext()
    {
        const std::lock_guard guard(lock_);
        failNext_ = true;
    }
    // Waits until the write being held has begun.
    void awaitHeld()
    {
        std::unique_lock guard(lock_);
        if (!changed_.wait_for(guard, patience, [this] { return held_; })) ADD_FAILURE() << "no write began";
    }
    void release()
    {
        const std::lock_guard guard(lock_);
        held_ = false;
        changed_.notify_all();
    }
    void awaitStall()
    {
        std::unique_lock guard(lock_);
        if (!changed_.wait_for(guard, patience, [this] { return stalls_ > 0; }))
            ADD_FAILURE() << "the writer never said it stalled";
    }
    std::vector<std::string> lines() const
    {
        const std::lock_guard guard(lock_);
        return lines_;
    }
    int stalls() const
    {
        const std::lock_guard guard(lock_);
        return stalls_;
    }

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool holdNext_ = false;
    bool held_ = false;
    bool failNext_ = false;
    int stalls_ = 0;
    std::vector<std::string> lines_;
};

// A script of what the service does, one word each: `post<n>` posts state n
// (numbered n), `whole` asks for the next line whole, `hold` keeps the next
// write waiting and `held` waits until it has begun, `release` lets it end,
// `fail` fails the next write, `stall` waits until the writer said it
// stalled. Then the writer goes, once every write it had to make is made.
struct WriterCase {
    const char* name;
    const char* script;
    // The state the worker was sent whole before the writer began.
    std::optional<int> given;
    // The lines the pipe was given, in order ("failed" where the write failed).
    std::vector<std::string> written;
    int stalls;
};

void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

class WorkerStateWriterLines : public ::testing::TestWithParam<WriterCase> {};

TEST_P(WorkerStateWriterLines, WriteTheNewestStateUntilAWriteFails)
{
    const WriterCase& c = GetParam();
    HeldPipe pipe;
    auto writer = std::make_unique<WorkerStateWriter>(
        "tolvan.test-worker-state", [&](const std::string& line) { return pipe.write(line); },
        [&] { pipe.stalled(); }, c.given ? std::optional(numberedState(*c.given)) : std::nullopt);
    std::istringstream script(c.script);
    for (std::string step; script >> step;) {
        if (step.starts_with("post")) {
            const int n = std::stoi(step.substr(4));
            writer->post(numberedState(n), n);
        } else if (step == "whole") {
            writer->sendWhole();
        } else if (step == "hold") {
            pipe.holdNext();
        } else if (step == "held") {
            pipe.awaitHeld();
        } else if (step == "release") {
            pipe.release();
        } else if (step == "fail") {
            pipe.failNext();
        } else if (step == "stall") {
            pipe.awaitStall();
            EXPECT_TRUE(writer->stalled());
        } else {
            FAIL() << "unknown step " << step;
        }
    }
    writer.reset();
    EXPECT_EQ(pipe.lines(), c.written);
    EXPECT_EQ(pipe.stalls(), c.stalls);
}

INSTANTIATE_TEST_SUITE_P(WorkerStateWriter, WorkerStateWriterLines,
    ::testing::ValuesIn(std::vector<WriterCase>{
        // The first line is whole, the next only what changed.
        {"WholeThenChanges", "hold post1 held release post2", std::nullopt, {"whole#1", "change#2"}, 0},
        // States posted while a write waits replace each other: only the
        // newest goes once the pipe takes it.
        {"OnlyTheNewestPendingIsWritten", "hold post1 held post2 post3 post4 release", std::nullopt,
            {"whole#1", "change#4"}, 0},
        // The worker was sent a state whole before: the first line is a change.
        {"FirstLineAgainstTheStateGiven", "post2", 1, {"change#2"}, 0},
        // Asked for while a write waits, the next line goes whole.
        {"WholeAskedDuringAWrite", "hold post1 held whole post2 release", std::nullopt, {"whole#1", "whole#2"}, 0},
        {"WholeAskedBetweenWrites", "hold post1 held release hold post2 held release whole post3", std::nullopt,
            {"whole#1", "change#2", "whole#3"}, 0},
        // Only the next line: the one after is a change again.
        {"WholeOnceOnly", "whole hold post2 held release post3", 1, {"whole#2", "change#3"}, 0},
        // A failed write is said once, and nothing is written after it, the
        // state that waited behind it included.
        {"FailedWriteEndsTheWriting", "fail post1 stall post2 post3", std::nullopt, {"whole#1 failed"}, 1},
        {"PendingStateDroppedAtTheFailure", "hold fail post1 held post2 release stall post3", std::nullopt,
            {"whole#1 failed"}, 1},
        {"FailureAfterGoodWrites", "hold post1 held release fail post2 stall whole post3", std::nullopt,
            {"whole#1", "change#2 failed"}, 1},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// The writer goes while a write waits (a worker being stopped): it waits for
// that write to end, and writes nothing once it has gone.
TEST(WorkerStateWriterEnd, WaitsForTheWriteInProgress)
{
    HeldPipe pipe;
    std::atomic<bool> gone = false;
    std::atomic<bool> writtenAfterGoing = false;
    std::atomic<bool> callbacksGoneDuringTheWrite = false;
    // Held by the writer's callbacks alone: it goes with them.
    auto callbacksHeld = std::make_shared<int>(0);
    const std::weak_ptr<int> callbacks = callbacksHeld;
    auto writer = std::make_unique<WorkerStateWriter>(
        "tolvan.test-worker-state-end",
        [&](const std::string& line) {
            const bool ok = pipe.write(line);
            if (gone) writtenAfterGoing = true;
            if (callbacks.expired()) callbacksGoneDuringTheWrite = true;
            return ok;
        },
        [&pipe, held = callbacksHeld] {
            (void)held;
            pipe.stalled();
        });
    callbacksHeld.reset();
    pipe.holdNext();
    writer->post(numberedState(1), 1);
    pipe.awaitHeld();

    std::mutex lock;
    std::condition_variable changed;
    bool going = false;
    std::thread ender([&] {
        {
            const std::lock_guard guard(lock);
            going = true;
        }
        changed.notify_all();
        writer.reset();
        gone = true;
    });
    {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return going; });
    }
    pipe.release();
    ender.join();
    EXPECT_FALSE(writtenAfterGoing);
    EXPECT_FALSE(callbacksGoneDuringTheWrite);
    EXPECT_EQ(pipe.lines(), std::vector<std::string>{"whole#1"});
}

} // namespace
} // namespace tolvan
