#include "Platform/Process/ChildProcess.hpp"
#include "Platform/Process/ChildEventLoop.hpp"
#include "Platform/Process/ProcessExitWatch.hpp"
#include "Platform/Process/ProcessName.hpp"

#include "TestSupport/Eventually.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <iterator>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform::process {
namespace {

// Generous: only for liveness, never for speed.
constexpr double liveness = 10.0;

// Collects what a child writes, and its end.
class Output {
public:
    ChildProcess::ReadabilityHandler handler()
    {
        return [this](std::span<const std::uint8_t> chunk) {
            std::lock_guard guard(mutex_);
            if (chunk.empty()) ended_ = true;
            text_.append(chunk.begin(), chunk.end());
            changed_.notify_all();
        };
    }
    bool waitFor(const std::string& text)
    {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, std::chrono::duration<double>(liveness),
            [&] { return text_.find(text) != std::string::npos; });
    }
    bool waitForEnd()
    {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, std::chrono::duration<double>(liveness), [&] { return ended_; });
    }
    std::string text()
    {
        std::lock_guard guard(mutex_);
        return text_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
    bool ended_ = false;
};

class ChildProcessTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
};

TEST_F(ChildProcessTest, InputReachesTheChildAndItsOutputComesBackInChunks)
{
    ChildProcess cat("/bin/cat", {});
    Output out;
    cat.setReadabilityHandler(out.handler());
    cat.launch();
    EXPECT_TRUE(cat.isRunning());
    EXPECT_GT(cat.processIdentifier(), 0);
    ASSERT_TRUE(cat.writeToInput("first line\nsecond "));
    ASSERT_TRUE(cat.writeToInput("line\n"));
    EXPECT_TRUE(out.waitFor("first line\nsecond line\n"));
    cat.closeInput();
    EXPECT_TRUE(out.waitForEnd()) << "an empty chunk marks the end of the output";
    EXPECT_TRUE(cat.waitForExit(liveness));
    EXPECT_EQ(cat.terminationStatus(), 0);
    EXPECT_FALSE(cat.writeToInput("late")) << "input is closed";
}

TEST_F(ChildProcessTest, ANamedChildSeesItsNameAsArgumentZero)
{
    ChildProcess shell("/bin/sh", {"-c", "echo \"[$0] [$1]\"", "-", "after"}, "Tolvan helper for org.example.Player");
    Output out;
    shell.setReadabilityHandler(out.handler());
    shell.launch();
    EXPECT_TRUE(out.waitFor("\n"));
    EXPECT_EQ(out.text(), "[-] [after]\n") << "sh -c takes its $0 from the arguments; the name is argv[0] itself";
    EXPECT_TRUE(shell.waitForExit(liveness));

    ChildProcess cat("/bin/cat", {}, "Tolvan helper");
    cat.launch();
    // The child runs its program a moment after it is launched: until then
    // its command line is the copy it was forked from.
    std::string first;
    eventually([&] {
        std::ifstream cmdline("/proc/" + std::to_string(cat.processIdentifier()) + "/cmdline");
        first.clear();
        std::getline(cmdline, first, '\0');
        return first == "Tolvan helper";
    }, liveness);
    EXPECT_EQ(first, "Tolvan helper");
    cat.closeInput();
    EXPECT_TRUE(cat.waitForExit(liveness));
}

TEST(ProcessName, IsKeptUpToFifteenBytesAndNeverHalfACharacter)
{
    const std::pair<std::string, std::string> cases[] = {
        {"Tolvan Player", "Tolvan Player"},
        {"Tolvan LongApplicationName", "Tolvan LongAppl"},
        // "ä" is two bytes: here its second is the sixteenth, it goes whole.
        {"Tolvan Spielzeä", "Tolvan Spielze"},
        // Here it is the fourteenth and fifteenth: it stays.
        {"Tolvan Spielzäx", "Tolvan Spielzä"},
    };
    for (const auto& [asked, kept] : cases) {
        std::string named, shown;
        // On a thread of its own, so the test program keeps its name.
        std::thread([&] {
            named = nameThisProcess(asked);
            std::ifstream comm("/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/comm");
            std::getline(comm, shown);
        }).join();
        EXPECT_EQ(named, kept) << asked;
        EXPECT_EQ(shown, kept) << asked;
    }
}

TEST_F(ChildProcessTest, TerminationHandlerGetsTheExitCodeOnce)
{
    ChildProcess shell("/bin/sh", {"-c", "exit 66"});
    std::atomic<int> calls{0};
    std::atomic<int> status{-100};
    std::atomic<bool> runningInHandler{true};
    shell.setTerminationHandler([&](int s) {
        status = s;
        runningInHandler = shell.isRunning();
        ++calls;
    });
    shell.launch();
    ASSERT_TRUE(shell.waitForExit(liveness));
    EXPECT_TRUE(eventually([&] { return calls != 0; }));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(status.load(), 66);
    EXPECT_FALSE(runningInHandler.load());
}

// A child started ahead of need is handed on (moved) and given a handler of
// its new user's: only the handler set last runs, and one set after the
// child has ended runs at once, so its end is never missed.
TEST_F(ChildProcessTest, TerminationHandlerSetLastRunsAlsoWhenSetAfterTheEnd)
{
    ChildProcess started("/bin/cat", {});
    std::atomic<int> first{0}, second{0};
    started.setTerminationHandler([&](int) { ++first; });
    started.launch();
    ChildProcess handedOn(std::move(started));
    EXPECT_TRUE(handedOn.isRunning());
    handedOn.setTerminationHandler([&](int status) { second = 100 + status; });
    handedOn.closeInput();
    ASSERT_TRUE(handedOn.waitForExit(liveness));
    EXPECT_TRUE(eventually([&] { return second != 0; }));
    EXPECT_EQ(second.load(), 100);
    EXPECT_EQ(first.load(), 0) << "the replaced handler never runs";

    int late = -1;
    handedOn.setTerminationHandler([&](int status) { late = status; });
    EXPECT_EQ(late, 0) << "set after the end, it ran at once";
}

// The command line is written in the room the program's own arguments had:
// what does not fit is cut, what is left over cleared, the last byte always
// a zero (the kernel would read on into the environment otherwise).
TEST(CommandLine, IsRewrittenInTheRoomTheArgumentsHad)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool whole;
        std::string shown;
    };
    // "spare", "--flag" and four empty arguments: 17 bytes of room.
    const std::string room("spare\0--flag\0\0\0\0\0", 17);
    const Case cases[] = {
        {"fits", {"Tolvan x", "--w", "id"}, true, std::string("Tolvan x\0--w\0id\0", 16) + std::string(1, '\0')},
        {"fitsExactly", {"12345678", "1234567"}, true, std::string("12345678\0" "1234567\0", 17)},
        {"isCut", {"Tolvan tap worker", "x"}, false, std::string("Tolvan tap worke\0", 17)},
        {"nothing", {}, true, std::string(17, '\0')},
    };
    for (const auto& c : cases) {
        std::string block = room + "ENVIRONMENT";
        std::vector<char*> argv;
        for (std::size_t at = 0; at < room.size(); at += std::strlen(block.data() + at) + 1) argv.push_back(block.data() + at);
        EXPECT_EQ(argv.size(), 6u);
        EXPECT_EQ(rewriteCommandLine(static_cast<int>(argv.size()), argv.data(), c.arguments), c.whole) << c.name;
        EXPECT_EQ(block.substr(0, room.size()), c.shown) << c.name;
        EXPECT_EQ(block.substr(room.size()), "ENVIRONMENT") << c.name << ": nothing beyond the arguments is touched";
    }
}

// Renamed once threads run, the process and its threads that bore its name
// take the new one; a thread that named itself keeps its name.
TEST(ProcessName, RenamingTheProcessRenamesTheThreadsThatBoreItsName)
{
    const auto nameOf = [](long tid) {
        std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
        std::string name;
        std::getline(comm, name);
        return name;
    };
    const std::string before = nameOf(::getpid());
    std::mutex mutex;
    std::condition_variable changed;
    long inherited = 0, ownName = 0;
    bool done = false;
    const auto park = [&](long& tid, bool nameItself) {
        return std::thread([&, nameItself] {
            if (nameItself) nameThisProcess("own-name");
            std::unique_lock guard(mutex);
            tid = ::syscall(SYS_gettid);
            changed.notify_all();
            changed.wait(guard, [&] { return done; });
        });
    };
    std::thread a = park(inherited, false), b = park(ownName, true);
    {
        std::unique_lock guard(mutex);
        changed.wait(guard, [&] { return inherited != 0 && ownName != 0; });
    }
    renameThisProcess("Tolvan Renamed");
    EXPECT_EQ(nameOf(::getpid()), "Tolvan Renamed");
    EXPECT_EQ(nameOf(inherited), "Tolvan Renamed");
    EXPECT_EQ(nameOf(ownName), "own-name");
    renameThisProcess(before);
    EXPECT_EQ(nameOf(::getpid()), before);
    {
        std::lock_guard guard(mutex);
        done = true;
    }
    changed.notify_all();
    a.join();
    b.join();
}

TEST_F(ChildProcessTest, SignalsEndAChildThatWillNotStop)
{
    ChildProcess stubborn("/bin/sh", {"-c", "trap '' TERM; echo trapped; while :; do sleep 0.05; done"});
    Output output;
    stubborn.setReadabilityHandler(output.handler());
    stubborn.launch();
    ASSERT_TRUE(output.waitFor("trapped"));
    stubborn.terminate();
    EXPECT_FALSE(stubborn.waitForExit(0.3)) << "it ignores SIGTERM";
    stubborn.signal(SIGKILL);
    ASSERT_TRUE(stubborn.waitForExit(liveness));
    EXPECT_EQ(stubborn.terminationStatus(), SIGKILL);
    EXPECT_NO_FATAL_FAILURE(stubborn.signal(SIGKILL)) << "never signals a reaped process";
}

TEST_F(ChildProcessTest, ChildStartsWithDefaultSignalsWhateverTheParentIgnores)
{
    // SIGTERM ignored here must not stay ignored in the child.
    const auto previous = std::signal(SIGTERM, SIG_IGN);
    ChildProcess sleeper("/bin/sleep", {"30"});
    sleeper.launch();
    std::signal(SIGTERM, previous);
    sleeper.terminate();
    ASSERT_TRUE(sleeper.waitForExit(liveness));
    EXPECT_EQ(sleeper.terminationStatus(), SIGTERM);
}

TEST_F(ChildProcessTest, StandardErrorGoesNowhere)
{
    ChildProcess shell("/bin/sh", {"-c", "echo hidden >&2; echo shown"});
    Output out;
    shell.setReadabilityHandler(out.handler());
    shell.launch();
    EXPECT_TRUE(out.waitForEnd());
    EXPECT_EQ(out.text(), "shown\n");
}

TEST_F(ChildProcessTest, MissingExecutableCannotBeLaunched)
{
    ChildProcess missing("/nonexistent/worker", {"--flag"});
    try {
        missing.launch();
        FAIL() << "launched";
    } catch (const ProcessError& error) {
        EXPECT_NE(std::string(error.what()).find("/nonexistent/worker"), std::string::npos);
    }
    EXPECT_FALSE(missing.isRunning());
}

TEST_F(ChildProcessTest, WriteToAChildThatStoppedReadingGivesUp)
{
    ChildProcess sleeper("/bin/sleep", {"30"});
    sleeper.launch();
    const std::string big(1 << 20, 'x'); // more than a pipe holds
    EXPECT_FALSE(sleeper.writeToInput(big));
    sleeper.signal(SIGKILL);
    EXPECT_TRUE(sleeper.waitForExit(liveness));
}

TEST_F(ChildProcessTest, WriteToAChildThatHasEndedFails)
{
    ChildProcess shell("/bin/sh", {"-c", "exit 0"});
    shell.launch();
    ASSERT_TRUE(shell.waitForExit(liveness));
    EXPECT_FALSE(shell.writeToInput("anyone?\n"));
}

TEST_F(ChildProcessTest, ObjectMayGoWhileTheChildRuns)
{
    std::atomic<bool> ended{false};
    std::int32_t pid = 0;
    {
        ChildProcess sleeper("/bin/sleep", {"0.2"});
        sleeper.setTerminationHandler([&](int) { ended = true; });
        sleeper.launch();
        pid = sleeper.processIdentifier();
    }
    EXPECT_TRUE(eventually([&] { return ended.load(); })) << "reaped after its object was gone (pid " << pid << ")";
}

// The threads of this process now.
std::size_t threadCount()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// Every child's output is read, and every child's end noted, by threads the
// children share: a program with many children (the service, with a worker
// per application) holds no thread per child, and each child's chunks, a
// last line without its newline, its end and its exit code all still come.
TEST_F(ChildProcessTest, ManyChildrenShareTheThreadsThatReadThemAndNoteTheirEnds)
{
    // The shared threads exist from the first child on.
    ChildProcess first("/bin/cat", {});
    first.launch();
    first.closeInput();
    ASSERT_TRUE(first.waitForExit(liveness));
    const std::size_t before = threadCount();

    constexpr int count = 12;
    std::vector<std::unique_ptr<ChildProcess>> children;
    std::vector<std::unique_ptr<Output>> outputs(count);
    std::mutex mutex;
    std::vector<int> statuses(count, -1);
    for (int i = 0; i < count; ++i) {
        // A whole line, then half of one it never ends, after its input ends.
        children.push_back(std::make_unique<ChildProcess>("/bin/sh",
            std::vector<std::string>{"-c", "echo \"line $1\"; cat >/dev/null; printf 'half %s' \"$1\"; exit \"$1\"", "-",
                                     std::to_string(i)}));
        outputs[i] = std::make_unique<Output>();
        children[i]->setReadabilityHandler(outputs[i]->handler());
        children[i]->setTerminationHandler([&, i](int status) {
            std::lock_guard guard(mutex);
            statuses[i] = status;
        });
        children[i]->launch();
    }
    for (int i = 0; i < count; ++i) ASSERT_TRUE(outputs[i]->waitFor("line " + std::to_string(i) + "\n")) << i;
    EXPECT_EQ(threadCount(), before) << "no thread per child";

    for (auto& child : children) child->closeInput();
    for (int i = 0; i < count; ++i) {
        EXPECT_TRUE(outputs[i]->waitForEnd()) << i;
        EXPECT_EQ(outputs[i]->text(), "line " + std::to_string(i) + "\nhalf " + std::to_string(i)) << i;
        ASSERT_TRUE(children[i]->waitForExit(liveness)) << i;
        EXPECT_EQ(children[i]->terminationStatus(), i) << i;
    }
    EXPECT_TRUE(eventually([&] {
        std::lock_guard guard(mutex);
        return std::find(statuses.begin(), statuses.end(), -1) == statuses.end();
    }));
    {
        std::lock_guard guard(mutex);
        for (int i = 0; i < count; ++i) EXPECT_EQ(statuses[i], i) << i;
    }

    // A child's end may be handled slowly (its handler waiting for what
    // another child says, as a worker's end waits for its last words): the
    // other children's output is read meanwhile.
    ChildProcess talker("/bin/cat", {});
    Output said;
    talker.setReadabilityHandler(said.handler());
    talker.launch();
    ChildProcess quitter("/bin/sh", {"-c", "exit 3"});
    std::atomic<int> heardInHandler{-1};
    quitter.setTerminationHandler([&](int) {
        const bool written = talker.writeToInput("while the end is handled\n");
        heardInHandler = written && said.waitFor("while the end is handled\n") ? 1 : 0;
    });
    quitter.launch();
    ASSERT_TRUE(quitter.waitForExit(liveness));
    EXPECT_TRUE(eventually([&] { return heardInHandler != -1; }));
    EXPECT_EQ(heardInHandler.load(), 1);
    talker.closeInput();
    EXPECT_TRUE(talker.waitForExit(liveness));
}

// Holds the thread that reaps the program's ended children up until
// released, as a reap the kernel is slow to finish does on a busy machine:
// the reaps handed to it after this wait.
class HeldReaper {
public:
    HeldReaper()
    {
        ChildEventLoop::shared().atReap([gate = gate_] {
            std::unique_lock guard(gate->mutex);
            gate->changed.wait(guard, [&] { return gate->released; });
        });
    }
    ~HeldReaper() { release(); }
    void release()
    {
        {
            std::lock_guard guard(gate_->mutex);
            gate_->released = true;
        }
        gate_->changed.notify_all();
    }

private:
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
    };
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

// A child of this process as the kernel has it, through a descriptor that
// (unlike its PID) never names another process once the child is reaped.
enum class Kept { running, unreaped, reaped };
std::ostream& operator<<(std::ostream& out, Kept kept)
{
    switch (kept) {
    case Kept::running: return out << "running";
    case Kept::unreaped: return out << "unreaped";
    case Kept::reaped: return out << "reaped";
    }
    return out;
}
Kept keptAs(int pidfd)
{
    siginfo_t info{};
    if (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno == ECHILD ? Kept::reaped : Kept::running;
    return info.si_pid == 0 ? Kept::running : Kept::unreaped;
}

// A child's end is passed on as soon as it has ended, with how it ended,
// however long the kernel takes to let go of it (most of a second on a busy
// machine, through which a dead worker's application would go unheard and
// the spare uncalled): the termination handler runs, and the child reads as
// ended, while its reap is held up; once let go, it is reaped, never left a
// zombie.
TEST_F(ChildProcessTest, AChildsEndIsHandledWhileItsReapingIsHeldUp)
{
    struct Case {
        const char* name;
        const char* end; // run by the child once its input ends
        int status;
        bool bySignal;
    };
    const Case cases[] = {
        {"exits", "exit 7", 7, false},
        {"isKilled", "kill -KILL $$", SIGKILL, true},
        {"isTerminated", "kill -TERM $$", SIGTERM, true},
    };
    struct Handled {
        int status = -1;
        bool bySignal = false;
        bool running = true;
    };
    std::mutex mutex;
    std::vector<std::optional<Handled>> handled(std::size(cases));
    std::vector<std::unique_ptr<ChildProcess>> children;
    std::vector<int> pidfds;

    for (const Case& c : cases)
        children.push_back(std::make_unique<ChildProcess>("/bin/sh",
            std::vector<std::string>{"-c", std::string("cat >/dev/null; ") + c.end}));

    HeldReaper reaper;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ChildProcess& child = *children[i];
        child.setTerminationHandler([&, i](int status) {
            std::lock_guard guard(mutex);
            handled[i] = Handled{status, children[i]->terminatedBySignal(), children[i]->isRunning()};
        });
        child.launch();
        // Opened while the child waits for its input to end, so it names it.
        pidfds.push_back(static_cast<int>(::syscall(SYS_pidfd_open, child.processIdentifier(), 0)));
        ASSERT_GE(pidfds.back(), 0) << cases[i].name << ": " << std::strerror(errno);
        child.closeInput();
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_TRUE(eventually([&] {
            std::lock_guard guard(mutex);
            return handled[i].has_value();
        })) << c.name << ": its end was never handled";
        EXPECT_TRUE(children[i]->waitForExit(0)) << c.name;
        EXPECT_EQ(children[i]->terminationStatus(), c.status) << c.name;
        EXPECT_EQ(children[i]->terminatedBySignal(), c.bySignal) << c.name;
        std::lock_guard guard(mutex);
        if (!handled[i]) continue;
        EXPECT_EQ(handled[i]->status, c.status) << c.name;
        EXPECT_EQ(handled[i]->bySignal, c.bySignal) << c.name;
        EXPECT_FALSE(handled[i]->running) << c.name;
    }
    // Handled, and the reaper still held: the children are left for it.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(keptAs(pidfds[i]), Kept::unreaped) << cases[i].name << ": reaped before its end was passed on";
    reaper.release();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_TRUE(eventually([&] { return keptAs(pidfds[i]) == Kept::reaped; })) << cases[i].name << ": left a zombie";
        ::close(pidfds[i]);
    }
}

TEST(ProcessExitWatch, FiresWhenTheProcessEndsAndNotAfterCancel)
{
    ChildProcess sleeper("/bin/sleep", {"0.2"});
    sleeper.launch();
    std::atomic<int> fired{0};
    ProcessExitWatch watch(sleeper.processIdentifier(), [&] { ++fired; });
    watch.start();
    ASSERT_TRUE(sleeper.waitForExit(liveness));
    EXPECT_TRUE(eventually([&] { return fired != 0; }));
    EXPECT_EQ(fired.load(), 1);

    ChildProcess other("/bin/sleep", {"0.2"});
    other.launch();
    std::atomic<int> cancelledFired{0};
    ProcessExitWatch cancelled(other.processIdentifier(), [&] { ++cancelledFired; });
    cancelled.start();
    cancelled.cancel();
    ASSERT_TRUE(other.waitForExit(liveness));
    // A check that nothing happens: the ended process is given time to be
    // reported, wrongly, by the cancelled watch.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(cancelledFired.load(), 0);
}

TEST(ProcessExitWatch, ProcessAlreadyGoneFiresAtOnce)
{
    ChildProcess shell("/bin/sh", {"-c", "exit 0"});
    shell.launch();
    const auto pid = shell.processIdentifier();
    ASSERT_TRUE(shell.waitForExit(liveness));
    std::atomic<int> fired{0};
    ProcessExitWatch watch(pid, [&] { ++fired; });
    watch.start();
    EXPECT_TRUE(eventually([&] { return fired != 0; }));
    EXPECT_EQ(fired.load(), 1);
}

} // namespace
} // namespace platform::process
