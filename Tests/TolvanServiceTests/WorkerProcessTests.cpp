// The program itself as a tap worker, in processes of its own, against one
// audio host that this test process serves and also uses.

#include "WorkerProtocol/TapWorkerEvent.hpp"
#include "WorkerProtocol/TapWorkerLaunch.hpp"

#include "TolvanService/IsolatedTapHandle.hpp"
#include "TolvanService/IsolatedTolvanTapProvider.hpp"
#include "TapWorker/TolvanTapWorkerMain.hpp"

#include "TolvanCore/Log.hpp"

#include "AUChains.hpp"
#include "CapturedLog.hpp"
#include "TestSupport/EventPipe.hpp"

#include "Platform/Audio/AudioHardware.hpp"
#include "Simulated/AudioHost/AudioHostServer.hpp"
#include "Simulated/AudioHost/RemoteHardware.hpp"
#include "Platform/Process/ChildProcess.hpp"

#include "TestSupport/Eventually.hpp"
#include "TestSupport/FixtureLifetime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include <sys/syscall.h>

namespace tolvan {
namespace {

namespace audio = platform::audio;
using platform::process::ChildProcess;

const std::string processPlayer = "com.example.player";
constexpr const char* speakerDevice = "BuiltInSpeakerDevice";
// Liveness only.
constexpr double workerLiveness = 15.0;

// Everything a child writes, and whether it ended its output.
class Collected {
public:
    ChildProcess::ReadabilityHandler handler()
    {
        return [this](std::span<const std::uint8_t> chunk) {
            std::lock_guard guard(mutex_);
            for (auto& line : buffer_.append(chunk)) lines_.push_back(std::move(line));
        };
    }
    std::vector<std::string> lines()
    {
        std::lock_guard guard(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    LineBuffer buffer_;
    std::vector<std::string> lines_;
};

TEST(ServiceProgram, WorkerFlagWithoutABundleIdentifierExits64Silently)
{
    ChildProcess worker(TOLVAN_TAP_WORKER_EXECUTABLE, {"--verbose", TapWorkerLaunch::flag});
    Collected out;
    worker.setReadabilityHandler(out.handler());
    worker.launch();
    ASSERT_TRUE(worker.waitForExit(workerLiveness));
    EXPECT_EQ(worker.terminationStatus(), TapWorkerLaunch::exitUsage);
    // A check that nothing is said: what it wrote before it ended is given
    // time to be read.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(out.lines().empty());
}

TEST(ServiceProgram, WorkerWithoutAFirstStateReportsItAndExits65)
{
    ChildProcess worker(
        TOLVAN_TAP_WORKER_EXECUTABLE, {TapWorkerLaunch::flag, processPlayer, "", TapWorkerLaunch::protocolArgument()});
    Collected out;
    worker.setReadabilityHandler(out.handler());
    worker.launch();
    worker.closeInput();
    ASSERT_TRUE(worker.waitForExit(workerLiveness));
    EXPECT_EQ(worker.terminationStatus(), TapWorkerLaunch::exitNoInitialState);
    ASSERT_TRUE(eventually([&] { return !out.lines().empty(); }, workerLiveness));
    EXPECT_EQ(TapWorkerEvent::decodeLine(out.lines().front()), TapWorkerEvent::failure("missing initial render state"));
}

// A worker started by a service of another version (an upgrade replaced the
// worker's program under a running service, which starts the new file), or
// by one from before the protocol was named, refuses before it reaches the
// audio system: a line in the log, a "failure" line for the service, and
// its own exit code.
struct ForeignService {
    const char* name;
    std::vector<std::string> arguments;
    std::string speaks; // the protocol the worker is told of
    std::string speaker; // how the worker's log line starts
    friend void PrintTo(const ForeignService& service, std::ostream* out) { *out << service.name; }
};

class WorkerStartedByAnotherVersion : public ::testing::TestWithParam<ForeignService> {};

TEST_P(WorkerStartedByAnotherVersion, RefusesToStartAndSaysWhy)
{
    ChildProcess worker(TOLVAN_TAP_WORKER_EXECUTABLE, GetParam().arguments);
    Collected out;
    worker.setReadabilityHandler(out.handler());
    worker.launch();
    ASSERT_TRUE(worker.waitForExit(workerLiveness)) << "it started";
    EXPECT_EQ(worker.terminationStatus(), TapWorkerLaunch::exitOtherProtocol);
    const std::string why = "the service that started it speaks worker protocol " + GetParam().speaks + ", this worker "
        + std::to_string(TapWorkerLaunch::protocolVersion) + " (programs of different versions)";
    ASSERT_TRUE(eventually([&] { return !out.lines().empty(); }, workerLiveness));
    EXPECT_EQ(TapWorkerEvent::decodeLine(out.lines().front()), TapWorkerEvent::failure("refused to start: " + why));
    std::ifstream log(Log::fileURL());
    bool said = false;
    for (std::string line; std::getline(log, line);) {
        const auto at = line.find(GetParam().speaker);
        said = said || (at != std::string::npos && line.find(": refusing to start: " + why, at) != std::string::npos);
    }
    EXPECT_TRUE(said) << "not in " << Log::fileURL();
}

// What a service from before the protocol started: a spare, and a worker.
std::vector<std::string> unnamedProtocolSpare()
{
    auto arguments = TapWorkerLaunch::spareArguments();
    arguments.pop_back();
    return arguments;
}

INSTANTIATE_TEST_SUITE_P(Services, WorkerStartedByAnotherVersion,
    ::testing::Values(
        ForeignService{"anotherProtocol",
            {TapWorkerLaunch::flag, processPlayer, "", "", "",
                std::string(TapWorkerLaunch::protocolPrefix) + std::to_string(TapWorkerLaunch::protocolVersion + 1)},
            std::to_string(TapWorkerLaunch::protocolVersion + 1), TapWorkerLaunch::logSpeaker(processPlayer)},
        ForeignService{"noProtocol", {TapWorkerLaunch::flag, processPlayer, "", "", ""}, "none",
            TapWorkerLaunch::logSpeaker(processPlayer)},
        ForeignService{"spareOfNoProtocol", unnamedProtocolSpare(), "none", "tolvan: spare tap worker "}),
    [](const auto& info) { return info.param.name; });

// Whether the process is the worker (the shell's fork has become it) and
// is blocked reading its standard input, for its first line.
bool readsItsFirstLine(std::int32_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code error;
    if (std::filesystem::read_symlink(proc + "/exe", error) != std::filesystem::canonical(TOLVAN_TAP_WORKER_EXECUTABLE, error))
        return false;
    // The system call it is blocked in, and its first argument: read(0, ...).
    // Where the kernel does not show system calls (a sandbox that hides
    // them), the worker asleep is taken for that.
    std::ifstream syscall(proc + "/syscall");
    std::string number, descriptor;
    if (syscall >> number >> descriptor) return number == std::to_string(SYS_read) && descriptor == "0x0";
    std::ifstream stat(proc + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto nameEnd = text.rfind(')');
    return nameEnd != std::string::npos && text.compare(nameEnd + 1, 2, " S") == 0;
}

bool gone(std::int32_t pid)
{
    if (::kill(pid, 0) != 0) return true;
    // Handed to a parent that does not reap it: a zombie has ended too.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, name, state;
    stat >> pidText >> name >> state;
    return !stat || state == "Z";
}

TEST(ServiceProgram, WorkerEndsAtOnceWhenItsParentDiesEvenDuringStartUp)
{
    // A shell starts the worker (waiting for its first line) and then dies.
    ChildProcess shell("/bin/sh",
        {"-c", std::string("exec 3<&0; \"$0\" ") + TapWorkerLaunch::flag + " " + processPlayer + " '' "
                   + TapWorkerLaunch::protocolArgument() + " <&3 3<&- & echo $!; wait",
            TOLVAN_TAP_WORKER_EXECUTABLE});
    Collected out;
    shell.setReadabilityHandler(out.handler());
    shell.launch();
    ASSERT_TRUE(eventually([&] { return !out.lines().empty(); }, workerLiveness));
    const std::int32_t worker = std::stoi(out.lines().front());
    ASSERT_TRUE(eventually([&] { return readsItsFirstLine(worker); }, workerLiveness));
    EXPECT_FALSE(gone(worker));
    shell.signal(SIGKILL);
    EXPECT_TRUE(eventually([&] { return gone(worker); }, workerLiveness));
}

// An audio host served by this process, which is also one of its clients.
class WorkerProcess : public ::testing::Test {
protected:
    WorkerProcess()
    {
        std::string pattern = "/tmp/tolvan-taps-XXXXXX"; // short: socket paths are limited
        folder_ = ::mkdtemp(pattern.data());
        audio::AudioHostServer::Options options;
        options.socketPath = folder_ / "host" / "h.sock";
        server = std::make_unique<audio::AudioHostServer>(options);
        server->start();
        ::setenv(audio::audioHostSocketVariable, options.socketPath.c_str(), 1);
        hardware = audio::RemoteHardware::connect(options.socketPath);
        previous_ = audio::setCurrentPropertyHardware(hardware);

        IsolatedTolvanTapProvider::Timing timing;
        timing.workerExecutable = TOLVAN_TAP_WORKER_EXECUTABLE;
        provider = IsolatedTolvanTapProvider::make(AudioQueries(hardware, hardware), timing);
        provider->workerStateFor = lifetime.guarded([this](const std::string& id) -> std::optional<TapWorkerState> {
            TapWorkerState state;
            state.app.id = id;
            state.app.displayName = id;
            state.app.volume = volume.load();
            state.app.chain = chain;
            state.currentDefaultOutputUID = speakerDevice;
            return state;
        });
        provider->routeFor = [](const std::string&) { return std::string(); };
        provider->onTapFailure = lifetime.guarded([this](const std::string& id, const std::string& message, const TapHandle&) {
            std::lock_guard guard(mutex);
            failures.push_back(id + ": " + message);
        });
        provider->onAudioActivity = lifetime.guarded([this](const std::string&) { ++activity; });
        provider->onAUSlotFailure = lifetime.guarded([this](const std::string& slot, const std::string& message) {
            std::lock_guard guard(mutex);
            auFailures.push_back(slot + ": " + message);
        });
    }
    ~WorkerProcess() override
    {
        provider.reset();
        audio::setCurrentPropertyHardware(previous_);
        server.reset();
        ::unsetenv(audio::audioHostSocketVariable);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    void addTone(double level)
    {
        audio::ProcessSpec spec;
        spec.bundleID = processPlayer;
        spec.signal = audio::ProcessSignal::sine(440, level);
        server->world().addProcess(spec);
    }

    // True once the tone settles at the level on the speakerDevice.
    bool heardAt(double level)
    {
        return eventually([&] { return std::abs(server->world().probe(speakerDevice, 440, 0.2).level - level) < 0.02; }, workerLiveness);
    }

    std::size_t failureCount()
    {
        std::lock_guard guard(mutex);
        return failures.size();
    }

    test::CapturedLog log;
    std::unique_ptr<audio::AudioHostServer> server;
    std::shared_ptr<IsolatedTolvanTapProvider> provider;
    std::atomic<double> volume{0.5};
    std::atomic<int> activity{0};
    std::mutex mutex;
    std::vector<std::string> failures;
    std::vector<std::string> auFailures;
    kelmar::ChainSettings chain; // set before the first start

private:
    std::filesystem::path folder_;
    std::shared_ptr<audio::RemoteHardware> hardware;
    std::shared_ptr<audio::PropertyHardware> previous_;

protected:
    FixtureLifetime lifetime; // last: it ends first (see FixtureLifetime)
};

TEST_F(WorkerProcess, ControlsAnApplicationFollowsStatesAndStopsOnRequest)
{
    addTone(0.5);
    ASSERT_TRUE(heardAt(0.5));

    const auto handle = provider->createTap(processPlayer);
    ASSERT_NE(handle, nullptr) << ::testing::PrintToString(log.messages());
    EXPECT_TRUE(heardAt(0.125)) << "volume 0.5 is a quarter, with no direct copy";
    EXPECT_EQ(provider->targetDevice(processPlayer), speakerDevice);
    EXPECT_EQ(provider->sourceDevice(processPlayer), speakerDevice);
    EXPECT_EQ(provider->sampleRate(processPlayer), 48000);
    EXPECT_TRUE(eventually([&] { return provider->level(processPlayer) > 0 && activity > 0; }, workerLiveness)) << "metrics arrive";
    EXPECT_TRUE(eventually([&] { return provider->recentAudioSignal(processPlayer) == std::optional<bool>(true); }, workerLiveness));
    EXPECT_FALSE(provider->ioStale(processPlayer, 5));

    volume = 1.0;
    provider->syncStates();
    // The worker says when the state it was sent is in force.
    EXPECT_TRUE(provider->appliedStatesWait({processPlayer, "com.example.none"})(20.0));
    EXPECT_TRUE(heardAt(0.5));

    provider->destroyTap(handle);
    const auto worker = std::dynamic_pointer_cast<IsolatedTapHandle>(handle);
    ASSERT_TRUE(worker->process.waitForExit(workerLiveness));
    EXPECT_EQ(worker->process.terminationStatus(), 0) << "an orderly stop";
    EXPECT_TRUE(heardAt(0.5)) << "direct path";
    EXPECT_EQ(failureCount(), 0u);
}

TEST_F(WorkerProcess, WorkerThatDiesIsReportedOnceAndLeavesItsParentUnharmed)
{
    addTone(0.5);
    const auto handle = provider->createTap(processPlayer);
    ASSERT_NE(handle, nullptr) << ::testing::PrintToString(log.messages());
    ASSERT_TRUE(heardAt(0.125));

    const auto worker = std::dynamic_pointer_cast<IsolatedTapHandle>(handle);
    worker->process.signal(SIGKILL);
    ASSERT_TRUE(eventually([&] { return failureCount() == 1; }, workerLiveness));
    EXPECT_TRUE(heardAt(0.5)) << "the host dropped the dead worker's tap";
    // Reported once is a check that nothing more happens: a second report
    // is given time to come.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
        std::lock_guard guard(mutex);
        EXPECT_EQ(failures,
            std::vector<std::string>{processPlayer + ": isolated tap helper exited (status 9)"});
    }
    EXPECT_TRUE(provider->ioStale(processPlayer, 1000));

    // The service carries on: the tap is released and a new worker starts.
    provider->destroyTap(handle);
    const auto again = provider->createTap(processPlayer);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(heardAt(0.125));
    provider->destroyTaps({again});
    EXPECT_TRUE(heardAt(0.5));
    EXPECT_EQ(failureCount(), 1u);
}

struct CrashingWorkerPlugIn {
    const char* label;
    const char* which;
    const char* name;
    friend void PrintTo(const CrashingWorkerPlugIn& plugIn, std::ostream* out) { *out << plugIn.name; }
};

class WorkerWithCrashingPlugIn : public WorkerProcess, public ::testing::WithParamInterface<CrashingWorkerPlugIn> {
protected:
    const test::CrashingPlugInsInstalled installed;
};

// A plug-in of the tests' own bundle that crashes (as it is made, or as it
// renders) takes down the worker, which names it as it dies; the second
// time in a row the plug-in is turned off.
TEST_P(WorkerWithCrashingPlugIn, NamesThePlugInItDiesInAndItIsTurnedOffTheSecondTime)
{
    chain = test::chain({test::auSlot("crash-slot", test::crashingPlugIn(GetParam().which, GetParam().name))});
    addTone(0.5);
    const auto turnedOff = [&] {
        std::lock_guard guard(mutex);
        return !auFailures.empty();
    };
    // Started as the runtime would: whenever the provider lets it, and only
    // once the provider has reported the last one's end (by then it has
    // counted the crash, and reported the plug-in it turns off).
    std::size_t ended = 0;
    EXPECT_TRUE(eventually([&] {
        if (const auto handle = provider->createTap(processPlayer)) {
            const auto worker = std::dynamic_pointer_cast<IsolatedTapHandle>(handle);
            EXPECT_TRUE(worker->process.waitForExit(workerLiveness));
            EXPECT_EQ(worker->process.terminationStatus(), SIGSEGV);
            EXPECT_TRUE(eventually([&] { return failureCount() > ended; }));
            ended = failureCount();
            provider->destroyTap(handle);
        }
        return turnedOff();
    }, 2 * workerLiveness));
    std::lock_guard guard(mutex);
    EXPECT_EQ(auFailures,
        std::vector<std::string>{"crash-slot: " + std::string(GetParam().name) + " stopped responding and was turned off"});
}

INSTANTIATE_TEST_SUITE_P(PlugIns, WorkerWithCrashingPlugIn,
    ::testing::Values(CrashingWorkerPlugIn{"run", "crash-in-run", "Tolvan Crash In Run"},
        CrashingWorkerPlugIn{"instantiate", "crash-in-instantiate", "Tolvan Crash In Instantiate"}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace tolvan
