// The isolated tap provider with small shell scripts standing in for the
// worker, each acting out one way a worker can behave.

#include "TolvanService/IsolatedTapHandle.hpp"
#include "TolvanService/IsolatedTolvanTapProvider.hpp"
#include "WorkerProtocol/TapWorkerEnvelope.hpp"
#include "WorkerProtocol/TapWorkerStateFollower.hpp"

#include "Support/Clock.hpp"

#include "TolvanCore/TolvanTapSafety.hpp"

#include "KelmarCore/ChainSettings.hpp"

#include "CapturedLog.hpp"
#include "SimulatedWorld.hpp"
#include "TestSupport/Eventually.hpp"
#include "TestSupport/FixtureLifetime.hpp"
#include "TestSupport/TempDir.hpp"

#include "Support/FileDescriptor.hpp"
#include "Support/FileIO.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/stat.h>

namespace tolvan {
namespace {

const std::string providerPlayer = "com.example.player";

// Liveness only: the tests never depend on how fast a worker runs.
constexpr double providerLiveness = 10.0;

const std::string readyLine = R"({"kind":"ready","level":0.25,"sampleRate":44100,"tapBufferFrames":128,)"
                              R"("outputBufferFrames":256,"latencySamples":96,"sourceDeviceUID":"src","targetDeviceUID":"dst",)"
                              R"("lastIOAt":1000.5,"lastRawAudioAt":0})";

// Records every line it reads (and each start) beside itself.
const std::string recordInput = R"(echo started >> "$0.starts"
printf '%s\n' "$*" > "$0.args"
)";
const std::string readUntilStop = R"(while IFS= read -r line; do
  printf '%s\n' "$line" >> "$0.input"
  case "$line" in *'"action":"stop"'*) exit 0;; esac
done
exit 0
)";

class IsolatedProvider : public test::SimulatedWorld {
protected:
    IsolatedProvider() : playerProcess(addTone(providerPlayer, 440, 0.5))
    {
        platform::audio::AudioObjectGetPropertyData(playerProcess,
            {platform::audio::kAudioProcessPropertyPID}, playerPID);
    }

    // A worker script: `body` runs after the start is recorded.
    std::filesystem::path script(const std::string& name, const std::string& body)
    {
        const auto path = dir / name;
        kelmar::FileIO::writeAtomically(path, "#!/bin/sh\n" + recordInput + body, 0755);
        return path;
    }

    std::shared_ptr<IsolatedTolvanTapProvider> make(const std::filesystem::path& worker)
    {
        IsolatedTolvanTapProvider::Timing timing;
        timing.readyTimeout = readyTimeout;
        timing.stopGrace = 0.3;
        timing.terminateGrace = 0.3;
        timing.uptime = lifetime.guarded([this] { return clock.load(); });
        timing.workerExecutable = worker;
        timing.openFileLimits = lifetime.guarded([this] { return kelmar::OpenFileLimits{hardLimit, hardLimit}; });
        timing.keepsSpare = keepsSpare;
        timing.silentWorkerAfter = silentWorkerAfter;
        auto provider = IsolatedTolvanTapProvider::make(AudioQueries(hardware, hardware), timing);
        provider->workerStateFor = lifetime.guarded([this](const std::string& id) -> std::optional<TapWorkerState> {
            std::lock_guard guard(mutex);
            ++stateRequests;
            TapWorkerState state;
            state.app.id = id;
            state.app.volume = volume;
            state.app.displayName = displayName;
            state.app.chain = chain;
            return state;
        });
        provider->routeFor = lifetime.guarded([this](const std::string&) { return route; });
        provider->onTapFailure = lifetime.guarded([this](const std::string& id, const std::string& message, const TapHandle& handle) {
            std::lock_guard guard(mutex);
            failures.push_back(id + ": " + message);
            failedHandle = handle;
        });
        provider->onAUSlotFailure = lifetime.guarded([this](const std::string& slot, const std::string& message) {
            std::lock_guard guard(mutex);
            auFailures.push_back(slot + ": " + message);
        });
        provider->onAudioActivity = lifetime.guarded([this](const std::string& id) {
            std::lock_guard guard(mutex);
            activity.push_back(id);
        });
        provider->prepareHold = lifetime.guarded([this](const std::string& id, const std::string& to, bool starting) {
            std::lock_guard guard(mutex);
            holds.push_back((starting ? "made ahead for " : "dropped for ") + id + (to.empty() ? "" : " on " + to));
        });
        return provider;
    }

    std::vector<std::string> lines(const std::filesystem::path& worker, const char* suffix)
    {
        std::vector<std::string> out;
        std::string text;
        try {
            text = kelmar::FileIO::readFile(worker.string() + suffix);
        } catch (const kelmar::Error&) {
            return out;
        }
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            out.push_back(text.substr(start, end - start));
        return out;
    }
    std::size_t starts(const std::filesystem::path& worker) { return lines(worker, ".starts").size(); }

    // The state a worker that followed these state lines holds at the end.
    static std::optional<TapWorkerState> followed(const std::vector<std::string>& input)
    {
        const auto first = input.empty() ? std::nullopt : TapWorkerEnvelope::decodeLine(input[0]);
        if (!first || !first->state) return std::nullopt;
        TapWorkerStateFollower follower(first->state->app.id, *first->state);
        std::optional<TapWorkerState> state = first->state;
        for (std::size_t i = 1; i < input.size(); ++i)
            if (const auto envelope = TapWorkerEnvelope::decodeLine(input[i]))
                if (auto outcome = follower.take(*envelope); outcome.apply) state = std::move(outcome.apply);
        return state;
    }

    static std::shared_ptr<IsolatedTapHandle> isolated(const TapHandle& handle)
    {
        return std::dynamic_pointer_cast<IsolatedTapHandle>(handle);
    }

    bool logged(const std::string& prefix)
    {
        for (const auto& m : log.messages())
            if (m.rfind(prefix, 0) == 0) return true;
        return false;
    }

    std::vector<std::string> failureList()
    {
        std::lock_guard guard(mutex);
        return failures;
    }

    test::CapturedLog log;
    TempDir dir;
    double readyTimeout = providerLiveness;
    bool keepsSpare = false;
    // The open-file limits the provider reads (the process's own stay as they are).
    std::atomic<std::uint64_t> hardLimit{1u << 20};
    double silentWorkerAfter = IsolatedTolvanTapProvider::Timing{}.silentWorkerAfter;
    std::atomic<double> clock{1000.0};
    std::mutex mutex;
    int stateRequests = 0;
    double volume = 1.0;
    std::string displayName;
    kelmar::ChainSettings chain;
    std::string route;
    std::vector<std::string> failures;
    TapHandle failedHandle;
    std::vector<std::string> auFailures;
    std::vector<std::string> activity;
    std::vector<std::string> holds; // what the provider said of the holds made ahead of its workers
    std::uint32_t playerProcess;
    std::int32_t playerPID = -1;
    FixtureLifetime lifetime; // last: it ends first (see FixtureLifetime)
};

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
            + std::to_string(playerPID)});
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
        "--tolvan-tap-worker " + providerPlayer + "  " + std::to_string(playerProcess) + " " + std::to_string(playerPID));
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
            "x"}),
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

TEST_F(IsolatedProvider, SyncSendsEveryLiveWorkerItsCurrentState)
{
    const auto worker = script("ready.sh", "echo '" + readyLine + "'\n" + readUntilStop);
    auto provider = make(worker);
    const auto handle = provider->createTap(providerPlayer);
    ASSERT_NE(handle, nullptr);
    provider->syncStates();
    {
        std::lock_guard guard(mutex);
        volume = 0.25;
    }
    provider->syncStates();
    // A state not yet written when a newer one comes is skipped; the newest
    // always arrives.
    ASSERT_TRUE(eventually([&] {
        const auto state = followed(lines(worker, ".input"));
        return state && state->app.volume == 0.25;
    }));
    EXPECT_EQ(followed(lines(worker, ".input"))->app.id, providerPlayer);
    provider->destroyTap(handle);
}

// Whether a client watches the figures goes to every live worker with its
// state, once each time it changes, and to a worker started later in its
// first state.
TEST_F(IsolatedProvider, TheWatchOfTheFiguresGoesToEveryWorkerWithItsState)
{
    const auto worker = script("ready.sh", "echo '" + readyLine + "'\n" + readUntilStop);
    auto provider = make(worker);
    const auto handle = provider->createTap(providerPlayer);
    ASSERT_NE(handle, nullptr);
    provider->watchMetrics(true);
    ASSERT_TRUE(eventually([&] {
        const auto state = followed(lines(worker, ".input"));
        return state && state->metricsWatched;
    }));
    const auto sent = lines(worker, ".input").size();
    provider->watchMetrics(true);
    provider->watchMetrics(false);
    ASSERT_TRUE(eventually([&] {
        const auto state = followed(lines(worker, ".input"));
        return state && !state->metricsWatched;
    }));
    EXPECT_EQ(lines(worker, ".input").size(), sent + 1) << "a watch that goes on as it was is not sent again";
    provider->destroyTap(handle);
}

// A worker whose I/O and raw audio run says so once: their times are now
// for as long as it does not say otherwise, and age from when it says they
// stopped.
TEST_F(IsolatedProvider, TimesOfAnIORunningOnAreNowUntilTheWorkerSaysItStopped)
{
    const std::string running = R"({"kind":"metrics","level":0.5,"lastIOAt":1000.5,"lastRawAudioAt":1000.5,)"
                                R"("ioRunning":true,"rawAudioRunning":true})";
    const std::string stopped = R"({"kind":"metrics","level":0,"lastIOAt":1000.5,"lastRawAudioAt":1000.5,)"
                                R"("ioRunning":false,"rawAudioRunning":false})";
    const auto worker = script("running.sh", "echo '" + readyLine + "'\necho '" + running + R"('
IFS= read -r first
while IFS= read -r line; do
  case "$line" in *'"action":"stop"'*) exit 0;; esac
  echo ')" + stopped + R"('
done
exit 0
)");
    auto provider = make(worker);
    const auto handle = provider->createTap(providerPlayer);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(eventually([&] { return provider->level(providerPlayer) == 0.5f; }));
    EXPECT_FALSE(provider->ioStale(providerPlayer, 10)) << "its I/O runs, whatever the time it last gave";
    EXPECT_EQ(provider->recentAudioSignal(providerPlayer), true);
    const auto snapshot = provider->workerSnapshot(providerPlayer);
    ASSERT_TRUE(snapshot);
    EXPECT_GT(snapshot->lastIOAt, 1000.5);
    EXPECT_GT(snapshot->lastRawAudioAt, 1000.5);

    // Any state line makes it say that both stopped.
    provider->watchMetrics(true);
    ASSERT_TRUE(eventually([&] { return provider->level(providerPlayer) == 0.0f; }));
    EXPECT_TRUE(provider->ioStale(providerPlayer, 10));
    EXPECT_EQ(provider->workerSnapshot(providerPlayer)->lastRawAudioAt, 1000.5);
    provider->destroyTap(handle);
}

// A worker that said its I/O runs and then says nothing for longer than its
// keep-alive hangs (stopped, deadlocked): its I/O counts as having run last
// when it was last heard from, so the health pass rebuilds its tap. It took
// it as running for good.
TEST_F(IsolatedProvider, AWorkerThatSaysNothingForLongerThanItsKeepAliveIsStale)
{
    const std::string running = R"({"kind":"metrics","level":0.5,"lastIOAt":1000.5,"lastRawAudioAt":1000.5,)"
                                R"("ioRunning":true,"rawAudioRunning":true})";
    const auto worker = script("hangs.sh", "echo '" + readyLine + "'\necho '" + running + "'\n" + readUntilStop);
    silentWorkerAfter = 0.3;
    auto provider = make(worker);
    const auto handle = provider->createTap(providerPlayer);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(eventually([&] { return provider->level(providerPlayer) == 0.5f; }));
    const double heard = kelmar::Clock::secondsSince1970();
    EXPECT_TRUE(eventually([&] { return provider->ioStale(providerPlayer, 0.5); }, 10.0));
    const auto snapshot = provider->workerSnapshot(providerPlayer);
    ASSERT_TRUE(snapshot);
    EXPECT_LE(snapshot->lastIOAt, heard);
    EXPECT_LE(snapshot->lastRawAudioAt, heard);
    provider->destroyTap(handle);
}

// A push that leaves a worker's state as it was (a change that concerns
// other applications) sends that worker nothing: it has nothing to apply.
TEST_F(IsolatedProvider, APushThatLeavesAWorkersStateAsItWasSendsItNothing)
{
    const auto worker = script("ready.sh", "IFS= read -r first; printf '%s\\n' \"$first\" >> \"$0.input\"\necho '"
            + readyLine + "'\n" + readUntilStop);
    auto provider = make(worker);
    const auto handle = provider->createTap(providerPlayer);
    ASSERT_NE(handle, nullptr);
    const std::int64_t posted = isolated(handle)->postedState();
    for (int push = 0; push < 3; ++push) provider->syncStates();
    provider->syncState(providerPlayer);
    EXPECT_EQ(isolated(handle)->postedState(), posted) << "nothing new, nothing posted";
    {
        std::lock_guard guard(mutex);
        volume = 0.25;
    }
    provider->syncStates();
    EXPECT_EQ(isolated(handle)->postedState(), posted + 1);
    ASSERT_TRUE(eventually([&] {
        const auto state = followed(lines(worker, ".input"));
        return state && state->app.volume == 0.25;
    }));
    EXPECT_EQ(lines(worker, ".input").size(), 2u) << "its first state and the one change, in order";
    provider->destroyTap(handle);
}

// A step sends what changed, a few dozen bytes, and not the whole state.
TEST_F(IsolatedProvider, AFaderStepSendsTheWorkerItsNewLevelInUnderAHundredBytes)
{
    const auto worker = script("ready.sh", "IFS= read -r first; printf '%s\\n' \"$first\" >> \"$0.input\"\necho '"
            + readyLine + "'\n" + readUntilStop);
    auto provider = make(worker);
    const auto handle = provider->createTap(providerPlayer);
    ASSERT_NE(handle, nullptr);
    for (const double level : {0.53, 0.5346938775510204, 0.1}) {
        const std::size_t before = lines(worker, ".input").size();
        {
            std::lock_guard guard(mutex);
            volume = level;
        }
        provider->syncState(providerPlayer);
        ASSERT_TRUE(eventually([&] { return lines(worker, ".input").size() == before + 1; }));
        const auto input = lines(worker, ".input");
        EXPECT_LT(input.back().size() + 1, 100u) << input.back();
        EXPECT_EQ(followed(input)->app.volume, level);
    }
    provider->destroyTap(handle);
}

// A worker that lost track of its state asks for it whole, and gets it;
// later steps are changes again, on top of that state.
TEST_F(IsolatedProvider, AWorkerThatAsksForItsWholeStateGetsIt)
{
    const auto worker = script("resync.sh", "IFS= read -r first; printf '%s\\n' \"$first\" >> \"$0.input\"\necho '"
            + readyLine + R"('
asked=
while IFS= read -r line; do
  printf '%s\n' "$line" >> "$0.input"
  case "$line" in *'"action":"change"'*) [ -z "$asked" ] && { asked=1; echo '{"kind":"resync"}'; };; esac
  case "$line" in *'"action":"stop"'*) exit 0;; esac
done
)");
    auto provider = make(worker);
    const auto handle = provider->createTap(providerPlayer);
    ASSERT_NE(handle, nullptr);
    {
        std::lock_guard guard(mutex);
        volume = 0.5;
    }
    provider->syncState(providerPlayer);
    ASSERT_TRUE(eventually([&] { return lines(worker, ".input").size() >= 3; }));
    {
        std::lock_guard guard(mutex);
        volume = 0.25;
    }
    provider->syncState(providerPlayer);
    ASSERT_TRUE(eventually([&] { return lines(worker, ".input").size() >= 4; }));
    const auto input = lines(worker, ".input");
    ASSERT_EQ(input.size(), 4u);
    EXPECT_EQ(TapWorkerEnvelope::decodeLine(input[1])->action, "change");
    const auto whole = TapWorkerEnvelope::decodeLine(input[2]);
    ASSERT_TRUE(whole && whole->state);
    EXPECT_EQ(whole->state->app.volume, 0.5);
    EXPECT_EQ(TapWorkerEnvelope::decodeLine(input[3])->action, "change");
    EXPECT_EQ(followed(input)->app.volume, 0.25);
    provider->destroyTap(handle);
}

TEST_F(IsolatedProvider, AWorkerThatStopsReadingHoldsUpNoPushAndIsStoppedForANewStartAfterItsBackOff)
{
    const auto worker = script("deaf.sh", "IFS= read -r first; echo '" + readyLine + "'\nexec sleep 30\n");
    auto provider = make(worker);
    const auto handle = provider->createTap(providerPlayer);
    ASSERT_NE(handle, nullptr);
    {
        // One state line now fills the worker's pipe on its own.
        std::lock_guard guard(mutex);
        displayName.assign(256 * 1024, 'x');
    }
    const auto start = std::chrono::steady_clock::now();
    for (int push = 0; push < 5; ++push) provider->syncStates();
    // A blocked write would hold each push for the 2 s write time-out.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);

    ASSERT_TRUE(eventually([&] { return !failureList().empty(); }));
    EXPECT_EQ(failureList().front().rfind(providerPlayer + ": isolated tap helper exited", 0), 0u) << failureList().front();
    EXPECT_TRUE(logged("tolvan: isolated tap helper for " + providerPlayer + " stopped reading its state"));
    EXPECT_FALSE(isolated(handle)->process.isRunning());

    // As the runtime does on the failure: release it, then start anew.
    provider->destroyTap(handle);
    {
        std::lock_guard guard(mutex);
        displayName.clear();
    }
    EXPECT_EQ(provider->createTap(providerPlayer), nullptr) << "the same outputs wait for the back-off";
    clock = clock + 2.0;
    const auto again = provider->createTap(providerPlayer);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(starts(worker), 2u);
    provider->destroyTap(again);
}

// A worker that, once it has a second state line, says it is dying in the
// plug-in of slot s1 (unless `plugIn` is false) and ends by `end`.
const std::string crashOnSecondState(const std::string& end, bool plugIn = true)
{
    return "IFS= read -r first\necho '" + readyLine + "'\nIFS= read -r second\n"
        + (plugIn ? "echo '{\"kind\":\"au-crash\",\"slotID\":\"s1\",\"message\":\"Crasher\"}'\n" : "") + end
        + "\nexec sleep 30\n";
}

class CrashingWorker : public IsolatedProvider {
protected:
    // Starts a worker, makes it crash and releases it as the runtime does;
    // false when no worker would start.
    bool startAndCrash(IsolatedTolvanTapProvider& provider)
    {
        const auto handle = provider.createTap(providerPlayer);
        if (!handle) return false;
        const std::size_t before = failureList().size();
        pushANewState(provider);
        EXPECT_TRUE(eventually([&] { return failureList().size() == before + 1; }));
        provider.destroyTap(handle);
        return true;
    }
    // A state the worker has not had yet: its second line.
    void pushANewState(IsolatedTolvanTapProvider& provider)
    {
        {
            std::lock_guard guard(mutex);
            volume = volume == 1.0 ? 0.5 : 1.0;
        }
        provider.syncStates();
    }
    std::vector<std::string> turnedOff()
    {
        std::lock_guard guard(mutex);
        return auFailures;
    }
};

// A worker dying in a plug-in at every start is started again at once the
// first time, then after 2 s, 4 s, ...; from its second crash in a row on,
// the plug-in is turned off.
TEST_F(CrashingWorker, KeepsBeingStartedLaterEachTimeAndItsPlugInIsTurnedOff)
{
    auto provider = make(script("crash.sh", crashOnSecondState("kill -SEGV $$")));
    ASSERT_TRUE(startAndCrash(*provider));
    EXPECT_TRUE(turnedOff().empty()) << "one crash may be chance";
    ASSERT_TRUE(startAndCrash(*provider)) << "the first crash is started again at once";
    const std::vector<std::string> once{"s1: Crasher stopped responding and was turned off"};
    EXPECT_EQ(turnedOff(), once);
    EXPECT_TRUE(logged("tolvan: plug-in Crasher stopped responding and was turned off"));

    EXPECT_FALSE(startAndCrash(*provider)) << "2 s before the third";
    clock = clock + 2.0;
    ASSERT_TRUE(startAndCrash(*provider));
    clock = clock + 3.9;
    EXPECT_FALSE(startAndCrash(*provider)) << "4 s before the fourth";
    clock = clock + 0.1;
    ASSERT_TRUE(startAndCrash(*provider));
    EXPECT_EQ(turnedOff().size(), 3u);
}

// Only crashes count: a worker killed from outside is started again at once
// every time; a crash outside any plug-in backs off but turns nothing off; a
// new chain, or a worker that ran a while, starts a new run.
TEST_F(CrashingWorker, OnlyCrashesInARowWithTheSameChainsCount)
{
    for (const char* outside : {"kill -KILL $$", "kill -TERM $$"}) {
        auto killed = make(script("killed.sh", crashOnSecondState(outside, false)));
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(startAndCrash(*killed)) << outside << " " << i;
    }
    // A fault outside any plug-in, or an end a plug-in can bring about.
    for (const char* crash : {"kill -ABRT $$", "exit 0"}) {
        auto faulty = make(script("faulty.sh", crashOnSecondState(crash, false)));
        ASSERT_TRUE(startAndCrash(*faulty)) << crash;
        ASSERT_TRUE(startAndCrash(*faulty)) << crash;
        EXPECT_FALSE(startAndCrash(*faulty)) << crash << ": backing off all the same";
    }
    EXPECT_TRUE(turnedOff().empty());

    auto crashing = make(script("crash.sh", crashOnSecondState("kill -SEGV $$")));
    ASSERT_TRUE(startAndCrash(*crashing));
    chain.slots.emplace_back("other", kelmar::EffectKind::balancePan, "", false, std::vector<std::uint8_t>{},
        std::nullopt, std::nullopt);
    ASSERT_TRUE(startAndCrash(*crashing)) << "a new chain, a new run";
    const auto handle = crashing->createTap(providerPlayer);
    ASSERT_NE(handle, nullptr);
    const std::size_t before = failureList().size();
    clock = clock + 30.0;
    pushANewState(*crashing);
    ASSERT_TRUE(eventually([&] { return failureList().size() == before + 1; }));
    crashing->destroyTap(handle);
    EXPECT_TRUE(turnedOff().empty()) << "it ran 30 s first";
    ASSERT_TRUE(startAndCrash(*crashing)) << "started again at once";
    EXPECT_EQ(turnedOff().size(), 1u);
}

TEST_F(IsolatedProvider, EventsAreConsumedInOrderWhateverTheirChunks)
{
    const std::string events = R"({"kind":"metrics","level":0.0005}\n{"kind":"metrics","level":0.0006,"targetDeviceUID":"other"}\n)"
                               R"({"kind":"au-failure","message":"no slot"}\n{"kind":"au-failure","slotID":"s1"}\nnot json\n)"
                               R"({"kind":"au-failure","slotID":"s2","message":"crashed"}\n{"kind":"surprise"}\n{"kind":"metr)";
    const auto worker = script("chatty.sh", "echo '" + readyLine + "'\nprintf '" + events
            + "'\nsleep 0.1\nprintf 'ics\",\"level\":0.9}\\n'\n" + readUntilStop);
    auto provider = make(worker);
    const auto handle = provider->createTap(providerPlayer);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(eventually([&] { return provider->level(providerPlayer) == 0.9f; }));
    {
        std::lock_guard guard(mutex);
        EXPECT_EQ(activity, (std::vector<std::string>{providerPlayer, providerPlayer})) << "0.0005 is not above the threshold";
        EXPECT_EQ(auFailures, (std::vector<std::string>{"s1: plug-in failed in tap helper", "s2: crashed"}));
    }
    EXPECT_EQ(provider->targetDevice(providerPlayer), "other");
    EXPECT_EQ(provider->sourceDevice(providerPlayer), "src") << "absent fields keep their values";
    provider->destroyTap(handle);
}

TEST_F(IsolatedProvider, WorkerThatDiesIsReportedOnceAndStaysUntilReleased)
{
    const auto worker = script("ready.sh", "echo '" + readyLine + "'\n" + readUntilStop);
    auto provider = make(worker);
    const auto handle = provider->createTap(providerPlayer);
    ASSERT_NE(handle, nullptr);
    ::kill(isolated(handle)->process.processIdentifier(), SIGKILL);
    ASSERT_TRUE(eventually([&] { return !failureList().empty(); }));
    // Reported once is a check that nothing more happens: a second report
    // is given time to come.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(failureList(),
        std::vector<std::string>{providerPlayer + ": isolated tap helper exited (status 9)"});
    EXPECT_EQ(failedHandle, handle);
    EXPECT_TRUE(provider->ioStale(providerPlayer, 1000)) << "a dead worker is stale whatever its last I/O";
    EXPECT_EQ(provider->recentAudioSignal(providerPlayer), std::nullopt);
    EXPECT_EQ(provider->targetDevice(providerPlayer), "dst") << "kept until the engine releases the tap";

    provider->destroyTap(handle);
    EXPECT_EQ(provider->targetDevice(providerPlayer), "");
    EXPECT_EQ(failureList().size(), 1u);
}

TEST_F(IsolatedProvider, WorkerThatIgnoresStopIsTerminatedThenKilled)
{
    const auto worker = script("stubborn.sh", "trap '' TERM\necho '" + readyLine + "'\nwhile :; do sleep 0.05; done\n");
    auto provider = make(worker);
    const auto handle = provider->createTap(providerPlayer);
    ASSERT_NE(handle, nullptr);
    provider->destroyTap(handle);
    ASSERT_TRUE(isolated(handle)->process.waitForExit(providerLiveness));
    EXPECT_EQ(isolated(handle)->process.terminationStatus(), SIGKILL);
    EXPECT_TRUE(log.contains("tolvan: isolated tap helper released " + providerPlayer + "; direct path restored"));
    EXPECT_TRUE(failureList().empty());
}

TEST_F(IsolatedProvider, RetiringAReplacedWorkerLeavesTheNewOneLive)
{
    const auto worker = script("ready.sh", "echo '" + readyLine + "'\n" + readUntilStop);
    auto provider = make(worker);
    const auto old = provider->createTap(providerPlayer);
    const auto replacement = provider->createTap(providerPlayer);
    ASSERT_NE(old, nullptr);
    ASSERT_NE(replacement, nullptr);
    provider->retireReplacedTap(old);
    ASSERT_TRUE(eventually([&] { return !isolated(old)->process.isRunning(); }));
    ASSERT_TRUE(eventually(
        [&] { return log.contains("tolvan: isolated tap helper released " + providerPlayer + "; replacement remains active"); }));
    EXPECT_EQ(provider->targetDevice(providerPlayer), "dst");
    EXPECT_TRUE(isolated(replacement)->process.isRunning());
    provider->destroyTaps({replacement, std::make_shared<TapObject>()});
    EXPECT_FALSE(isolated(replacement)->process.isRunning());
    // A check that nothing happens: the workers ended on purpose are given
    // time to be taken, wrongly, for failures.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(failureList().empty());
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
    ::kill(isolated(first)->process.processIdentifier(), SIGKILL);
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
            + std::to_string(playerPID))
        << "the spare learns what a worker launched for the application is told";
    EXPECT_EQ(TapWorkerEnvelope::decodeLine(lines(worker, ".input").back())->state->app.id, providerPlayer);
    EXPECT_EQ(provider->targetDevice(providerPlayer), "dst");

    // A new spare follows; killed, it is replaced at once, leaving the tap alone.
    std::optional<std::int32_t> next;
    ASSERT_TRUE(eventually([&] { return (next = provider->sparePID()) && *next != *spare; }, providerLiveness));
    ::kill(*next, SIGKILL);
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
} // namespace tolvan
