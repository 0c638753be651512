// How the isolated tap provider starts a worker: its arguments and first
// state, the starts it refuses, throttles or fails, the spare that takes
// the next tap, the processes it recorded, and which program it runs.

#include "TolvanService/IsolatedTolvanTapProvider.hpp"

#include "TolvanCore/TolvanTapSafety.hpp"

#include "IsolatedProviderFixture.hpp"
#include "TestSupport/Eventually.hpp"
#include "TestSupport/ProcessIdentity.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>
#include <utility>

#include <sys/stat.h>

namespace tolvan::test {
namespace {

TEST_F(IsolatedProvider, StartsAWorkerWithItsArgumentsAndFirstStateAndKeepsItsMetrics)
{
    route = "usb-dac";
    const auto worker = script("ready.sh", "IFS= read -r first; printf '%s\\n' \"$first\" >> \"$0.input\"\necho '"
            + readyLine + "'\n" + readUntilStop);
    auto provider = make(worker);
    const auto handle = provider->createTap(providerPlayer);
    ASSERT_NE(handle, nullptr);
    // With the process objects and PIDs the service found, so the worker
    // need not read every process of the machine again.
    EXPECT_EQ(lines(worker, ".args"),
        std::vector<std::string>{"--tolvan-tap-worker " + providerPlayer + " usb-dac " + std::to_string(playerProcess) + " "
            + std::to_string(playerPID) + " " + TapWorkerLaunch::protocolArgument()});
    const auto input = lines(worker, ".input");
    ASSERT_EQ(input.size(), 1u);
    EXPECT_EQ(TapWorkerEnvelope::decodeLine(input[0])->state->app.id, providerPlayer);

    EXPECT_EQ(provider->sourceDevice(providerPlayer), "src");
    EXPECT_EQ(provider->targetDevice(providerPlayer), "dst");
    EXPECT_EQ(provider->bufferFrames(providerPlayer), (IsolatedTolvanTapProvider::BufferFrames{128, 256}));
    EXPECT_EQ(provider->sampleRate(providerPlayer), 44100);
    EXPECT_EQ(provider->level(providerPlayer), 0.25f);
    EXPECT_EQ(provider->workerSnapshot(providerPlayer)->latencySamples, 96);
    EXPECT_TRUE(provider->ioStale(providerPlayer, 10)) << "its last I/O was long ago";
    EXPECT_EQ(provider->recentAudioSignal(providerPlayer), std::nullopt) << "I/O too old to judge silence";
    EXPECT_TRUE(activity.empty()) << "\"ready\" never counts as activity";
    EXPECT_TRUE(logged("tolvan: isolated tap helper " + std::to_string(isolated(handle)->process.processIdentifier())
        + " owns " + providerPlayer));
    EXPECT_EQ(holds, std::vector<std::string>{"made ahead for " + providerPlayer + " on usb-dac"});

    provider->destroyTap(handle);
    EXPECT_EQ(lines(worker, ".input").back(), "{\"action\":\"stop\"}");
    EXPECT_FALSE(isolated(handle)->process.isRunning());
    EXPECT_EQ(isolated(handle)->process.terminationStatus(), 0);
    EXPECT_TRUE(log.contains("tolvan: isolated tap helper released " + providerPlayer + "; direct path restored"));
    EXPECT_TRUE(failureList().empty()) << "an asked-for stop is no failure";
    EXPECT_EQ(provider->targetDevice(providerPlayer), "");
}

// The runtime's latest reading names the application's processes, so
// starting a worker reads no process of the machine: it works while the
// process list cannot be read at all, and the worker gets those objects.
TEST_F(IsolatedProvider, StartsAWorkerForTheProcessesTheLatestReadingFound)
{
    const auto other = addTone("com.example.other", 660, 0.5);
    world->setProcessPIDUnreadable(other, true);
    const auto worker = script("ready.sh", "echo '" + readyLine + "'\n" + readUntilStop);
    auto provider = make(worker);
    ASSERT_EQ(provider->createTap(providerPlayer), nullptr) << "without the reading, the unreadable list leaves it unknown";
    provider->resetCreationBackoff();
    provider->processGroupFor = [this](const std::string& id) -> std::optional<TapProcessIdentity> {
        if (id != providerPlayer) return std::nullopt;
        return TapProcessIdentity({playerProcess}, {playerPID}, {}, std::nullopt);
    };
    const auto handle = provider->createTap(providerPlayer);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(lines(worker, ".args").back(),
        "--tolvan-tap-worker " + providerPlayer + "  " + std::to_string(playerProcess) + " " + std::to_string(playerPID)
            + " " + TapWorkerLaunch::protocolArgument());
    provider->destroyTap(handle);
}

TEST_F(IsolatedProvider, QueriesWithoutALiveWorkerGiveTheirNeutralAnswers)
{
    auto provider = make("/bin/false");
    EXPECT_EQ(provider->sourceDevice(providerPlayer), "");
    EXPECT_EQ(provider->targetDevice(providerPlayer), "");
    EXPECT_EQ(provider->bufferFrames(providerPlayer), (IsolatedTolvanTapProvider::BufferFrames{0, 0}));
    EXPECT_EQ(provider->sampleRate(providerPlayer), 0);
    EXPECT_EQ(provider->level(providerPlayer), 0);
    EXPECT_EQ(provider->recentAudioSignal(providerPlayer), std::nullopt);
    EXPECT_FALSE(provider->ioStale(providerPlayer, 1));
    EXPECT_FALSE(provider->processGroupChanged(providerPlayer, std::nullopt));
    EXPECT_NO_FATAL_FAILURE(provider->syncStates());
}

struct StartFailureCase {
    const char* name;
    std::string body;
    std::string reason;
    double readyTimeout = providerLiveness;
};

class FailedStart : public IsolatedProvider, public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(FailedStart, IsLoggedWithItsReasonAndLeavesNoWorker)
{
    const auto worker = script("worker.sh", GetParam().body);
    readyTimeout = GetParam().readyTimeout;
    auto provider = make(worker);
    EXPECT_EQ(provider->createTap(providerPlayer), nullptr);
    EXPECT_TRUE(log.contains("tolvan: isolated tap helper failed for " + providerPlayer + ": " + GetParam().reason))
        << ::testing::PrintToString(log.messages());
    EXPECT_EQ(provider->targetDevice(providerPlayer), "");
    // Where its tap would have held the application's streams is not kept for it.
    EXPECT_EQ(holds, (std::vector<std::string>{"made ahead for " + providerPlayer, "dropped for " + providerPlayer}));
    // A check that nothing happens: the ended start is given time to be
    // taken, wrongly, for a tap failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(failureList().empty()) << "a failed start is never a tap failure";
}

INSTANTIATE_TEST_SUITE_P(Workers, FailedStart,
    ::testing::Values(
        StartFailureCase{"reportsFailure", "read -r l; echo '{\"kind\":\"failure\",\"message\":\"no tap here\"}'; exec sleep 30\n",
            "no tap here"},
        StartFailureCase{"failureWithoutMessage", "read -r l; echo '{\"kind\":\"failure\"}'; exec sleep 30\n",
            "tap helper failed"},
        StartFailureCase{"exitsBeforeReady", "read -r l; exit 3\n", "tap helper exited with status 3"},
        StartFailureCase{"neverAnswers", "exec sleep 30\n", "tap helper start timed out", 0.2},
        StartFailureCase{"skipsBadLinesThenFails",
            "read -r l; printf 'garbage\\n{\"kind\":\"later\"}\\n{\"kind\":\"failure\",\"message\":\"x\"}\\n'; exec sleep 30\n",
            "x"},
        // A worker of another version (its program replaced under the
        // service by an upgrade) is never given the application.
        StartFailureCase{"readyInAnotherProtocol",
            "read -r l; echo '{\"kind\":\"ready\",\"protocol\":" + std::to_string(TapWorkerLaunch::protocolVersion + 1)
                + "}'; exec sleep 30\n",
            "refused: it speaks worker protocol " + std::to_string(TapWorkerLaunch::protocolVersion + 1)
                + ", this service " + std::to_string(TapWorkerLaunch::protocolVersion) + " (programs of different versions)"},
        StartFailureCase{"readyInNoProtocol", "read -r l; echo '{\"kind\":\"ready\"}'; exec sleep 30\n",
            "refused: it speaks worker protocol none, this service " + std::to_string(TapWorkerLaunch::protocolVersion)
                + " (programs of different versions)"}),
    [](const auto& info) { return info.param.name; });

TEST_F(IsolatedProvider, WorkerThatCannotBeLaunchedIsLogged)
{
    auto provider = make(dir / "missing-worker");
    EXPECT_EQ(provider->createTap(providerPlayer), nullptr);
    EXPECT_TRUE(logged("tolvan: could not launch isolated tap helper for " + providerPlayer + ": "));
    EXPECT_EQ(holds, (std::vector<std::string>{"made ahead for " + providerPlayer, "dropped for " + providerPlayer}));
}

TEST_F(IsolatedProvider, SaysOnceEachTimeTheHardOpenFileLimitCannotCoverTheWorkers)
{
    const auto worker = script("ready.sh", "echo '" + readyLine + "'\n" + readUntilStop);
    auto provider = make(worker);
    const auto shortages = [&] {
        const auto all = log.messages();
        return std::count_if(all.begin(), all.end(), [](const std::string& line) {
            return line.rfind("tolvan: with 1 application under control the service needs about ", 0) == 0
                && line.find(" open files, more than the hard open-file limit of 2; tap workers will fail to start "
                             "until it is raised") != std::string::npos;
        });
    };
    // Limits as each start finds them: 2 is less than one worker's own share,
    // whatever few descriptors the test process was started with.
    for (const auto& [hard, said] : {std::pair<std::uint64_t, long>{2, 1}, {2, 1}, {1u << 20, 1}, {2, 2}}) {
        hardLimit = hard;
        const auto handle = provider->createTap(providerPlayer);
        ASSERT_NE(handle, nullptr) << "the process's own limit still lets it start";
        EXPECT_EQ(shortages(), said) << hard;
        provider->destroyTap(handle);
    }
}

TEST_F(IsolatedProvider, NothingStartsForAnApplicationThatMayNotOrNeedNotBeTapped)
{
    const auto worker = script("ready.sh", "echo '" + readyLine + "'\n" + readUntilStop);
    auto provider = make(worker);
    const std::string blocked = *TolvanTapSafety::blockedBundleIDs().begin();
    addTone(blocked, 440, 0.1);
    EXPECT_EQ(provider->createTap(blocked), nullptr);
    EXPECT_EQ(provider->createTap("com.example.silent"), nullptr) << "no audio process";
    provider->workerStateFor = [](const std::string&) { return std::optional<TapWorkerState>(); };
    EXPECT_EQ(provider->createTap(providerPlayer), nullptr) << "not managed";
    EXPECT_EQ(starts(worker), 0u);
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(IsolatedProvider, StartsAreThrottledWhileTheOutputsStayTheSame)
{
    const auto failing = script("failing.sh", "exit 1\n");
    auto provider = make(failing);
    EXPECT_EQ(provider->createTap(providerPlayer), nullptr);
    EXPECT_EQ(starts(failing), 1u);

    clock = 1001.9;
    EXPECT_EQ(provider->createTap(providerPlayer), nullptr);
    EXPECT_EQ(starts(failing), 1u) << "refused within 2 s without starting a process";

    clock = 1002.0;
    EXPECT_EQ(provider->createTap(providerPlayer), nullptr);
    EXPECT_EQ(starts(failing), 2u);
    clock = 1005.9;
    EXPECT_EQ(provider->createTap(providerPlayer), nullptr);
    EXPECT_EQ(starts(failing), 2u) << "the second delay is 4 s";

    route = "usb-dac"; // another route is a new issue
    EXPECT_EQ(provider->createTap(providerPlayer), nullptr);
    EXPECT_EQ(starts(failing), 3u);

    // A successful start clears the count.
    const auto ready = script("ready.sh", "echo '" + readyLine + "'\n" + readUntilStop);
    auto good = make(ready);
    const auto first = good->createTap(providerPlayer);
    ASSERT_NE(first, nullptr);
    const auto second = good->createTap(providerPlayer);
    ASSERT_NE(second, nullptr) << "permitted at once after a success";
    good->destroyTaps({first, second});
}

TEST_F(IsolatedProvider, StateChangedDuringTheStartIsSentRightAfterReady)
{
    const auto worker = script("slow.sh",
        "IFS= read -r first; printf '%s\\n' \"$first\" >> \"$0.input\"\n"
        "while [ ! -e \"$0.go\" ]; do sleep 0.01; done; echo '" + readyLine + "'\n"
            + readUntilStop);
    auto provider = make(worker);
    // The state changes once the worker has its first state and before it
    // says it is ready, which it does only when told.
    std::thread change([&] {
        eventually([&] { return !lines(worker, ".input").empty(); });
        {
            std::lock_guard guard(mutex);
            volume = 0.5;
        }
        std::ofstream(worker.string() + ".go");
    });
    const auto handle = provider->createTap(providerPlayer);
    change.join();
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(eventually([&] { return lines(worker, ".input").size() >= 2; }));
    const auto input = lines(worker, ".input");
    EXPECT_EQ(TapWorkerEnvelope::decodeLine(input[0])->state->app.volume, 1.0);
    EXPECT_EQ(followed(input)->app.volume, 0.5);
    provider->destroyTap(handle);
}

TEST_F(IsolatedProvider, UnchangedStateIsNotSentTwiceAtStart)
{
    const auto worker = script("ready.sh", "IFS= read -r first; printf '%s\\n' \"$first\" >> \"$0.input\"\necho '"
            + readyLine + "'\n" + readUntilStop);
    auto provider = make(worker);
    const auto handle = provider->createTap(providerPlayer);
    ASSERT_NE(handle, nullptr);
    provider->destroyTap(handle);
    const auto input = lines(worker, ".input");
    ASSERT_EQ(input.size(), 2u);
    EXPECT_EQ(input[1], "{\"action\":\"stop\"}");
}

// A worker script that can also be a spare: it then records the line that
// assigns it an application before it goes on as any worker.
const std::string spareOrWorker = R"(if [ "$1" = --tolvan-spare-tap-worker ]; then
  echo "$$" >> "$0.spares"
  IFS= read -r assignment || exit 0
  printf '%s\n' "$assignment" >> "$0.assignments"
fi
IFS= read -r first; printf '%s\n' "$first" >> "$0.input"
)";

bool alive(std::int32_t pid) { return ::kill(pid, 0) == 0; }

// The spare is started once a first tap is made; the next tap takes it,
// with the arguments a worker launched for it would have had, then its
// state, and a new spare is started; a spare that is killed is replaced,
// and the last one ends with the provider.
TEST_F(IsolatedProvider, ASpareWorkerTakesTheNextTapAndIsReplaced)
{
    keepsSpare = true;
    route = "usb-dac";
    const auto worker = script("worker.sh", spareOrWorker + "echo '" + readyLine + "'\n" + readUntilStop);
    auto provider = make(worker);
    const auto first = provider->createTap(providerPlayer);
    ASSERT_NE(first, nullptr);
    std::optional<std::int32_t> spare;
    ASSERT_TRUE(eventually([&] { return (spare = provider->sparePID()).has_value(); }, providerLiveness));
    // Said just after the spare is known, on the thread that started it.
    EXPECT_TRUE(eventually([&] { return logged("tolvan: spare tap worker " + std::to_string(*spare) + " started"); },
        providerLiveness));
    ASSERT_TRUE(eventually([&] { return lines(worker, ".spares") == std::vector<std::string>{std::to_string(*spare)}; },
        providerLiveness)) << "started as a spare, for no application yet";

    // Its worker dies; the replacement is the spare.
    isolated(first)->process.signal(SIGKILL);
    ASSERT_TRUE(eventually([&] { return !failureList().empty(); }));
    provider->destroyTap(first);
    const auto replacement = provider->createTap(providerPlayer);
    ASSERT_NE(replacement, nullptr);
    EXPECT_EQ(isolated(replacement)->process.processIdentifier(), *spare);
    const auto assignments = lines(worker, ".assignments");
    ASSERT_EQ(assignments.size(), 1u);
    const auto assignment = TapWorkerEnvelope::decodeLine(assignments[0]);
    ASSERT_TRUE(assignment && assignment->arguments);
    std::string given = "--tolvan-tap-worker";
    for (const auto& argument : *assignment->arguments) given += " " + argument;
    EXPECT_EQ(given, "--tolvan-tap-worker " + providerPlayer + " usb-dac " + std::to_string(playerProcess) + " "
            + std::to_string(playerPID) + " " + TapWorkerLaunch::protocolArgument())
        << "the spare learns what a worker launched for the application is told";
    EXPECT_EQ(TapWorkerEnvelope::decodeLine(lines(worker, ".input").back())->state->app.id, providerPlayer);
    EXPECT_EQ(provider->targetDevice(providerPlayer), "dst");

    // A new spare follows; killed, it is replaced at once, leaving the tap alone.
    std::optional<std::int32_t> next;
    ProcessIdentity nextSpare; // taken as its id is read: it may end, and its id be reused
    ASSERT_TRUE(eventually([&] {
        if (!(next = provider->sparePID())) return false;
        nextSpare = identityOfChild(::getpid(), *next);
        return *next != *spare;
    }, providerLiveness));
    signalIfStill(nextSpare, SIGKILL);
    std::optional<std::int32_t> third;
    ASSERT_TRUE(eventually([&] { return (third = provider->sparePID()) && *third != *next; }, providerLiveness));
    EXPECT_TRUE(logged("tolvan: the spare tap worker ended (status 9); another starts now"));
    EXPECT_TRUE(isolated(replacement)->process.isRunning());
    EXPECT_EQ(failureList().size(), 1u) << "only the worker killed first failed";
    EXPECT_EQ(lines(worker, ".assignments").size(), 1u) << "a spare is given one application at most";

    provider->destroyTap(replacement);
    provider.reset();
    EXPECT_TRUE(eventually([&] { return !alive(*third); }, providerLiveness)) << "the spare ends with its provider";
}

// Spares that cannot stay up are started again later each time, never in a loop.
TEST_F(IsolatedProvider, SparesThatKeepEndingAreStartedAgainLaterEachTime)
{
    keepsSpare = true;
    const auto worker = script("worker.sh", "[ \"$1\" = --tolvan-spare-tap-worker ] && exit 0\n"
        "echo '" + readyLine + "'\n" + readUntilStop);
    auto provider = make(worker);
    const auto handle = provider->createTap(providerPlayer);
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(eventually([&] { return logged("tolvan: the spare tap worker ended (status 0); another starts in 2 s"); },
        providerLiveness)) << ::testing::PrintToString(log.messages());
    EXPECT_TRUE(logged("tolvan: the spare tap worker ended (status 0); another starts now"))
        << "the first end is taken as a chance event";
    // Without a spare the next tap launches a worker of its own.
    provider->destroyTap(handle);
    const auto again = provider->createTap(providerPlayer);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(isolated(again)->process.isRunning());
    provider->destroyTap(again);
}

// Many applications taken under control at once: their starts take turns,
// no more under way at once than the provider allows, each from its hold
// made ahead until its worker is ready, and none of them fails. Each worker
// is ready only when let go, as the starts under way fill their room.
TEST_F(IsolatedProvider, ManyStartsAtOnceTakeTurnsAndNoneFails)
{
    startsAtOnce = 2;
    std::vector<std::string> apps;
    for (int i = 0; i < 5; ++i) {
        apps.push_back("com.example.many" + std::to_string(i));
        addTone(apps.back(), 300 + 50 * i, 0.5);
    }
    // $2 is the application the worker is started for.
    const auto worker = script("turns.sh", R"(echo "start $2" >> "$0.events"
IFS= read -r first
while [ ! -e "$0.go.$2" ]; do sleep 0.01; done
echo "ready $2" >> "$0.events"
echo ')" + readyLine + "'\n" + readUntilStop);
    holdEvents = worker.string() + ".events";
    auto provider = make(worker);
    std::vector<std::future<TapHandle>> made;
    for (const auto& app : apps)
        made.push_back(std::async(std::launch::async, [&provider, app] { return provider->createTap(app); }));

    // The workers started and not yet ready, in the order they started.
    const auto underWay = [&] {
        std::vector<std::string> started;
        for (const auto& line : lines(worker, ".events")) {
            const auto space = line.find(' ');
            const std::string what = line.substr(0, space), app = line.substr(space + 1);
            if (what == "start") started.push_back(app);
            if (what == "ready") started.erase(std::remove(started.begin(), started.end(), app), started.end());
        }
        return started;
    };
    for (std::size_t released = 0; released < apps.size(); ++released) {
        const std::size_t room = std::min(startsAtOnce, apps.size() - released);
        ASSERT_TRUE(eventually([&] { return underWay().size() >= room; }, providerLiveness))
            << ::testing::PrintToString(lines(worker, ".events"));
        const std::string next = underWay().front();
        std::ofstream(worker.string() + ".go." + next);
        ASSERT_TRUE(eventually([&] {
            const auto events = lines(worker, ".events");
            return std::find(events.begin(), events.end(), "ready " + next) != events.end();
        }, providerLiveness));
    }
    std::vector<TapHandle> handles;
    for (auto& handle : made) {
        handles.push_back(handle.get());
        EXPECT_NE(handles.back(), nullptr);
    }

    // From its hold on until its worker is ready, a start is under way.
    std::size_t atOnce = 0, most = 0;
    for (const auto& line : lines(worker, ".events")) {
        if (line.rfind("hold ", 0) == 0) most = std::max(most, ++atOnce);
        if (line.rfind("ready ", 0) == 0) --atOnce;
        EXPECT_EQ(line.rfind("dropped ", 0), std::string::npos) << "a start made no tap";
    }
    EXPECT_EQ(most, startsAtOnce) << ::testing::PrintToString(lines(worker, ".events"));
    EXPECT_EQ(starts(worker), apps.size()) << "each application's worker started once";
    EXPECT_TRUE(failureList().empty());
    EXPECT_FALSE(logged("tolvan: isolated tap helper failed")) << ::testing::PrintToString(log.messages());
    provider->destroyTaps(handles);
}

TEST_F(IsolatedProvider, ProcessGroupChangeIsJudgedAgainstTheRecordedIdentity)
{
    const auto worker = script("ready.sh", "echo '" + readyLine + "'\n" + readUntilStop);
    auto provider = make(worker);
    const auto handle = provider->createTap(providerPlayer);
    ASSERT_NE(handle, nullptr);
    EXPECT_FALSE(provider->processGroupChanged(providerPlayer, std::nullopt));
    addTone(providerPlayer, 660, 0.1); // a second playing process of the application
    EXPECT_TRUE(provider->processGroupChanged(providerPlayer, std::nullopt));
    EXPECT_FALSE(provider->processGroupChanged(providerPlayer, isolated(handle)->processIdentity));
    provider->destroyTap(handle);
}

// The variable names the worker only when nobody but this user or the
// system could have put a program there; otherwise it is logged and ignored,
// and the worker is the program beside this one, never one found along PATH.
TEST(IsolatedProviderExecutable, EnvironmentNamesOnlyASafeWorkerElseTheOneBesideThisProgram)
{
    const std::filesystem::path beside
        = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tolvan-tap-worker";
    test::CapturedLog log;
    TempDir dir;
    auto program = [&](const char* name, mode_t mode, uid_t owner) {
        const auto path = dir / name;
        kelmar::FileIO::writeAtomically(path, "#!/bin/sh\n");
        ::chmod(path.c_str(), mode);
        if (owner != ::geteuid()) {
            EXPECT_EQ(::lchown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
        }
        return path.string();
    };
    const uid_t me = ::geteuid();
    // Someone else: nobody when this test runs as root, otherwise root's own
    // programs stand for the system's, and nobody's cannot be made.
    const uid_t other = me == 0 ? 65534 : 0;
    struct Case {
        std::string value;
        bool honoured;
        std::string reason;
    };
    std::vector<Case> cases = {
        {program("mine", 0755, me), true, ""},
        {"/bin/sh", true, ""}, // the system's
        {"relative/worker", false, "not an absolute path"},
        {program("shared", 0775, me), false, "writable by group or others"},
        {program("open", 0757, me), false, "writable by group or others"},
        {dir.path().string(), false, "not a regular file"},
        {(dir / "missing").string(), false, std::string("cannot be read: ") + std::strerror(ENOENT)},
    };
    if (me == 0) cases.push_back({program("theirs", 0755, other), false, "owned by another user"});
    for (const auto& [value, honoured, reason] : cases) {
        ::setenv(IsolatedTolvanTapProvider::workerExecutableVariable, value.c_str(), 1);
        const auto chosen = IsolatedTolvanTapProvider::workerExecutableURL();
        EXPECT_EQ(chosen, honoured ? std::filesystem::path(value) : beside) << value;
        if (!honoured) {
            EXPECT_TRUE(log.contains("tolvan: ignoring TOLVAN_TAP_WORKER_EXECUTABLE=" + value + " (" + reason
                                     + "); tap workers run " + beside.string()))
                << value;
        }
    }
    ::setenv(IsolatedTolvanTapProvider::workerExecutableVariable, "", 1);
    EXPECT_EQ(IsolatedTolvanTapProvider::workerExecutableURL(), beside);
    ::unsetenv(IsolatedTolvanTapProvider::workerExecutableVariable);
    EXPECT_EQ(IsolatedTolvanTapProvider::workerExecutableURL(), beside);
    EXPECT_TRUE(beside.is_absolute());
}

} // namespace
} // namespace tolvan::test
