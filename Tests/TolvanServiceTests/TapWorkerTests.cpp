// The tap worker run inside the test process: its standard streams are
// pipes and the audio hardware is a simulated world stepped by a pump.

#include "WorkerProtocol/TapWorkerEnvelope.hpp"
#include "WorkerProtocol/TapWorkerLaunch.hpp"

#include "TapWorker/TolvanTapWorkerMain.hpp"

#include "CapturedLog.hpp"
#include "TestSupport/EventPipe.hpp"
#include "TestSupport/Eventually.hpp"
#include "SimulatedWorld.hpp"

#include "KelmarCore/LevelerSettings.hpp"

#include "Platform/Plugins/TestUnits.hpp"
#include "Simulated/AudioHost/PropertyHardware.hpp"
#include "Platform/Plugins/LV2Components.hpp"
#include "PropertyLists/PropertyListSerialization.hpp"

#include "TestSupport/Eventually.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <sys/ioctl.h>
#include <sys/syscall.h>

namespace tolvan {
namespace {

namespace plugins = platform::plugins;
namespace audio = platform::audio;
using test::EventReader;
using test::Pipe;

constexpr double workerTolerance = 0.01;
const std::string workerPlayer = "com.example.player";

TapWorkerState stateFor(const std::string& bundleID, double volume = 1.0)
{
    TapWorkerState state;
    state.app.id = bundleID;
    state.app.displayName = "Player";
    state.app.volume = volume;
    state.currentDefaultOutputUID = test::SimulatedWorld::speakers;
    state.sampleRate = 96000; // the service's rate; the worker renders at the tap's
    return state;
}

kelmar::EffectSlot auSlot(std::string id, const plugins::ComponentDescription& d, std::string name)
{
    return kelmar::EffectSlot(std::move(id), kelmar::EffectKind::audioUnit, "", false, {},
        kelmar::AUComponentKey{d.componentType, d.componentSubType, d.componentManufacturer, std::move(name), "Tolvan"});
}

class TapWorker : public test::SimulatedWorld {
protected:
    ~TapWorker() override
    {
        input.closeWrite();
        if (worker.joinable()) worker.join();
        stopPump();
    }

    void start(const std::string& bundleID = workerPlayer, const std::string& route = "", TapWorkerOptions options = {})
    {
        options.hardware = hardware;
        options.workspace = hardware;
        options.inputFD = input.readEnd();
        options.outputFD = output.writeEnd();
        options.watchParent = false;
        if (!options.parentPID) options.parentPID = [] { return std::int32_t{4242}; };
        options.metricsDelay = 0.05;
        options.metricsInterval = 0.1;
        worker = std::thread([this, bundleID, route, options] {
            exitCode = TolvanTapWorkerMain::run(bundleID, route, options);
            output.closeWrite();
        });
    }

    void startPump()
    {
        pumping = true;
        pump = std::thread([this] {
            while (pumping) {
                {
                    std::lock_guard guard(worldMutex);
                    world->advance(0.01);
                }
                // The simulated clock's tick: the world runs a few times
                // faster than real time, and the worker gets the world's
                // lock between ticks.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    void stopPump()
    {
        pumping = false;
        if (pump.joinable()) pump.join();
    }

    // The level after enough world time for smoothing and a probe window.
    double level(const std::string& uid, double frequency)
    {
        std::lock_guard guard(worldMutex);
        world->advance(0.3);
        return world->probe(uid, frequency, 0.25).level;
    }

    void send(const TapWorkerEnvelope& envelope) { ASSERT_TRUE(LineIO::writeAll(input.writeEnd(), *envelope.encodedLine())); }
    void sendLine(const std::string& line) { ASSERT_TRUE(LineIO::writeAll(input.writeEnd(), line)); }

    // Whether the worker has taken every line sent so far: none is left in
    // its input and a thread of this process (the worker's state reader)
    // waits in read(2) on it, which it enters only once it has applied what
    // it read before.
    bool waitsForItsNextLine() const
    {
        int unread = 0;
        if (::ioctl(input.writeEnd(), FIONREAD, &unread) != 0 || unread != 0) return false;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream calls(task.path() / "syscall");
            long number = -1;
            std::string firstArgument;
            if (calls >> number >> firstArgument && number == SYS_read
                && std::stol(firstArgument, nullptr, 16) == input.readEnd())
                return true;
        }
        return false;
    }

    // A spare, which learns its application from its first line; `assigned`
    // gets the command line it then shows.
    void startSpare(std::function<void(const std::vector<std::string>&)> assigned = {})
    {
        TapWorkerOptions options;
        options.hardware = hardware;
        options.workspace = hardware;
        options.inputFD = input.readEnd();
        options.outputFD = output.writeEnd();
        options.watchParent = false;
        options.parentPID = [] { return std::int32_t{4242}; };
        options.metricsDelay = 0.05;
        options.metricsInterval = 0.1;
        worker = std::thread([this, options, assigned = std::move(assigned)] {
            exitCode = TolvanTapWorkerMain::runSpare(options, assigned);
            output.closeWrite();
        });
    }

    int finish()
    {
        worker.join();
        return exitCode;
    }

    test::CapturedLog log;
    Pipe input;
    Pipe output;
    EventReader events{output.readEnd()};
    std::thread worker;
    std::atomic<int> exitCode{-1};
    std::mutex worldMutex;
    std::atomic<bool> pumping{false};
    std::thread pump;
};

TEST_F(TapWorker, CapturesRendersReportsAppliesStatesAndStops)
{
    addTone(workerPlayer, 440, 0.5);
    startPump();
    start();
    send(TapWorkerEnvelope::makeState(stateFor(workerPlayer)));

    const auto ready = events.next();
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->kind, "ready");
    EXPECT_EQ(ready->sampleRate, 48000.0);
    EXPECT_EQ(ready->sourceDeviceUID, speakers);
    EXPECT_EQ(ready->targetDeviceUID, speakers);
    EXPECT_EQ(ready->tapBufferFrames, 128);
    EXPECT_EQ(ready->outputBufferFrames, 128);
    EXPECT_EQ(ready->lastRawAudioAt, 0.0);
    ASSERT_TRUE(ready->lastIOAt);
    EXPECT_TRUE(ready->level);
    EXPECT_FALSE(ready->message);

    EXPECT_NEAR(level(speakers, 440), 0.5, workerTolerance) << "unity through the engine, no direct copy";

    const auto metrics = events.next();
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->kind, "metrics");
    EXPECT_FALSE(metrics->sampleRate);
    EXPECT_FALSE(metrics->sourceDeviceUID);
    EXPECT_EQ(metrics->targetDeviceUID, speakers);
    EXPECT_TRUE(metrics->tapBufferFrames && metrics->outputBufferFrames && metrics->lastIOAt);
    // The raw audio is news when first seen, if the first line did not have it yet.
    std::optional<TapWorkerEvent> heard = metrics;
    for (int i = 0; i < 50 && heard && !(*heard->lastRawAudioAt > 0); ++i) heard = events.nextOfKind("metrics");
    ASSERT_TRUE(heard);
    EXPECT_GT(*heard->lastRawAudioAt, 0.0) << "raw audio is reported once seen";
    EXPECT_GT(*heard->level, 0.0f);

    // A later state for the worker's application applies; the per-route
    // volume is squared: 0.5 gives a quarter.
    auto quieter = TapWorkerEnvelope::makeState(stateFor(workerPlayer, 0.5));
    quieter.sequence = 1;
    send(quieter);
    const auto applied = events.nextOfKind("applied");
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->sequence, 1);
    EXPECT_NEAR(level(speakers, 440), 0.125, workerTolerance);

    // One for another application, or without a state, changes nothing.
    // The worker says nothing for these, and any numbered line after them
    // would replace what they did: the level is read once the worker has
    // taken them, as it waits for its next line.
    send(TapWorkerEnvelope::makeState(stateFor("com.example.other", 1.0)));
    send(TapWorkerEnvelope{"state", std::nullopt});
    sendLine("{\"action\":\"pause\"}\n");
    ASSERT_TRUE(eventually([&] { return waitsForItsNextLine(); }));
    EXPECT_NEAR(level(speakers, 440), 0.125, workerTolerance);

    send(TapWorkerEnvelope::makeStop());
    EXPECT_EQ(finish(), TapWorkerLaunch::exitStopped);
    EXPECT_NEAR(level(speakers, 440), 0.5, workerTolerance) << "direct path restored";
    EXPECT_EQ(count("taps"), 0u);
    EXPECT_EQ(aggregateCount(), 0u);
}

// The service shows an application's added latency from what its worker
// reports: the delay of its effects (a leveller's look-ahead here), and
// nothing for a chain without delay.
TEST_F(TapWorker, ReportsTheLatencyOfItsEffects)
{
    addTone(workerPlayer, 440, 0.5);
    startPump();
    start();
    TapWorkerState state = stateFor(workerPlayer);
    const std::string leveller = kelmar::LevelerSettings(1.0, true).toJSON().dump();
    state.app.chain.slots = {kelmar::EffectSlot("lev", kelmar::EffectKind::magicBoost, "", false,
        std::vector<std::uint8_t>(leveller.begin(), leveller.end()))};
    send(TapWorkerEnvelope::makeState(state));
    const auto ready = events.nextOfKind("ready");
    ASSERT_TRUE(ready);
    ASSERT_TRUE(ready->latencySamples);
    const std::int64_t lookahead = *ready->latencySamples;
    EXPECT_GT(lookahead, 0);
    EXPECT_EQ(events.nextOfKind("metrics")->latencySamples, lookahead);

    state.app.chain.slots.clear();
    send(TapWorkerEnvelope::makeState(state));
    std::optional<TapWorkerEvent> metrics;
    for (int i = 0; i < 100 && !(metrics && metrics->latencySamples == 0); ++i) metrics = events.nextOfKind("metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->latencySamples, 0);
    send(TapWorkerEnvelope::makeStop());
    EXPECT_EQ(finish(), TapWorkerLaunch::exitStopped);
}

bool audible(const TapWorkerEvent& event) { return event.level && *event.level > TapWorkerEvent::audibleLevel; }

// What of a metrics line the service acts on, whoever watches: all of it
// but the level as the meter shows it.
auto kept(const TapWorkerEvent& event)
{
    return std::tuple(audible(event), event.ioRunning, event.rawAudioRunning, event.tapBufferFrames,
        event.outputBufferFrames, event.latencySamples, event.targetDeviceUID);
}

// With nobody watching, a worker tells the service only what it keeps:
// that its tap hears the application, and once the application fell silent
// that it is no longer audible and that its raw audio stopped, but not its
// meter falling step by step on the way, and nothing while it plays on
// unchanged. A client that begins to watch gets the figures at once, and
// while it watches each step of the meter (a fader step here).
TEST_F(TapWorker, TellsItsMeterOnlyWhileAClientWatches)
{
    const auto tone = addTone(workerPlayer, 440, 0.5);
    startPump();
    TapWorkerOptions options;
    options.metricsRefresh = 0.1; // every tick
    options.stoppedAfter = 0.5;
    options.keepAlive = 600; // none within the test
    start(workerPlayer, "", options);
    send(TapWorkerEnvelope::makeState(stateFor(workerPlayer)));
    auto last = events.nextOfKind("ready");
    ASSERT_TRUE(last);
    const auto toldUntil = [&](const std::function<bool(const TapWorkerEvent&)>& done) {
        for (;;) {
            const auto event = events.next();
            ASSERT_TRUE(event) << "the worker never told it";
            ASSERT_EQ(event->kind, "metrics");
            EXPECT_NE(kept(*event), kept(*last)) << "a line that only moves the meter, to " << event->level.value_or(-1);
            last = event;
            if (done(*event)) return;
        }
    };
    toldUntil([](const TapWorkerEvent& e) { return e.rawAudioRunning == true && audible(e); });
    ASSERT_FALSE(HasFatalFailure());
    {
        std::lock_guard guard(worldMutex);
        world->setProcessSignal(tone, audio::ProcessSignal::silence());
    }
    toldUntil([](const TapWorkerEvent& e) { return e.rawAudioRunning == false && !audible(e); });
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(last->ioRunning, true) << "its output runs on";

    TapWorkerState watched = stateFor(workerPlayer);
    watched.metricsWatched = true;
    auto watching = TapWorkerEnvelope::makeState(watched);
    watching.sequence = 1;
    send(watching);
    bool applied = false, figures = false;
    while (!(applied && figures)) {
        const auto event = events.next();
        ASSERT_TRUE(event) << (applied ? "no figures for the client that began to watch" : "never applied");
        applied = applied || event->kind == "applied";
        figures = figures || event->kind == "metrics";
    }
    {
        std::lock_guard guard(worldMutex);
        world->setProcessSignal(tone, audio::ProcessSignal::sine(440, 0.5));
    }
    auto loud = events.nextOfKind("metrics");
    for (int i = 0; i < 100 && loud && loud->level < 1.0f; ++i) loud = events.nextOfKind("metrics");
    ASSERT_TRUE(loud && loud->level == 1.0f) << "the meter at its top";
    TapWorkerState stepped = watched;
    stepped.app.volume = 0.5;
    send(TapWorkerEnvelope::makeState(stepped));
    std::optional<TapWorkerEvent> lower;
    for (int i = 0; i < 100 && !(lower && audible(*lower) && *lower->level < 0.5f); ++i) lower = events.nextOfKind("metrics");
    ASSERT_TRUE(lower && audible(*lower) && *lower->level < 0.5f) << "the fader step shown on the meter";
    send(TapWorkerEnvelope::makeStop());
    EXPECT_EQ(finish(), TapWorkerLaunch::exitStopped);
}

struct EndCase {
    const char* name;
    std::string line; // empty: the input just ends
};

class WorkerEndsInOrder : public TapWorker, public ::testing::WithParamInterface<EndCase> {};

TEST_P(WorkerEndsInOrder, AfterReadyAndDestroysItsTap)
{
    addTone(workerPlayer, 440, 0.5);
    startPump();
    start();
    send(TapWorkerEnvelope::makeState(stateFor(workerPlayer)));
    ASSERT_TRUE(events.nextOfKind("ready"));
    if (GetParam().line.empty()) input.closeWrite();
    else sendLine(GetParam().line);
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(count("taps"), 0u);
    EXPECT_EQ(aggregateCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ends, WorkerEndsInOrder,
    ::testing::Values(EndCase{"stop", "{\"action\":\"stop\"}\n"}, EndCase{"endOfInput", ""},
        EndCase{"malformed", "{\"action\":\n"}, EndCase{"noAction", "{\"state\":null}\n"}),
    [](const auto& info) { return info.param.name; });

// A start the service ends as it stops (let go without a quit, stopped by
// a quit, retired beside a live worker, or its input ending) plays nothing:
// the worker ends its start at its next step, before it makes its tap or
// while it waits for the tap's first buffer, says no "ready", and leaves no
// tap behind. Such a worker used to go on and play, reading the service's
// word only once it rendered.
struct StartEndCase {
    const char* name;
    std::string line; // empty: the input just ends
    bool tapMade;     // said once its tap is there, its first buffer not yet
};

class WorkerStartEndedByItsService : public TapWorker, public ::testing::WithParamInterface<StartEndCase> {};

TEST_P(WorkerStartEndedByItsService, PlaysNothingAndLeavesNoTap)
{
    const StartEndCase& c = GetParam();
    addTone(workerPlayer, 440, 0.5);
    TapWorkerOptions options;
    options.startTimeout = 20.0; // the world's clock runs only once the word is sent
    start(workerPlayer, "", options);
    send(TapWorkerEnvelope::makeState(stateFor(workerPlayer)));
    if (c.tapMade) {
        ASSERT_TRUE(eventually([&] { return count("taps") == 1; }, 10.0));
    }
    if (c.line.empty()) input.closeWrite();
    else sendLine(c.line);
    // Its clock runs once the start has had time to end: a worker that went
    // on would play now.
    (void)eventually([&] { return count("taps") == 0; }, 2.0);
    startPump();
    const auto said = events.next(3.0);
    EXPECT_FALSE(said) << "the worker said " << (said ? said->kind : "");
    input.closeWrite();
    EXPECT_EQ(finish(), TapWorkerLaunch::exitStopped);
    EXPECT_EQ(count("taps"), 0u);
    EXPECT_EQ(aggregateCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ends, WorkerStartEndedByItsService,
    ::testing::Values(StartEndCase{"letGo", *TapWorkerEnvelope::makeLetGo().encodedLine(), false},
        StartEndCase{"letGoOnceItsTapIsMade", *TapWorkerEnvelope::makeLetGo().encodedLine(), true},
        StartEndCase{"stop", *TapWorkerEnvelope::makeStop().encodedLine(), false},
        StartEndCase{"retireOnceItsTapIsMade", *TapWorkerEnvelope::makeRetire().encodedLine(), true},
        StartEndCase{"endOfInput", "", false}),
    [](const auto& info) { return info.param.name; });

struct FirstLineCase {
    const char* name;
    std::string input; // written, then the input ends
};

class WorkerWithoutInitialState : public TapWorker, public ::testing::WithParamInterface<FirstLineCase> {};

TEST_P(WorkerWithoutInitialState, ReportsItOnceAndExits65)
{
    addTone(workerPlayer, 440, 0.5);
    start();
    sendLine(GetParam().input);
    input.closeWrite();
    const auto failure = events.next();
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, TapWorkerEvent::failure("missing initial render state"));
    EXPECT_FALSE(events.next(0.5)) << "nothing more";
    EXPECT_EQ(finish(), TapWorkerLaunch::exitNoInitialState);
    EXPECT_EQ(count("taps"), 0u);
}

INSTANTIATE_TEST_SUITE_P(FirstLines, WorkerWithoutInitialState,
    ::testing::Values(FirstLineCase{"empty", ""}, FirstLineCase{"stop", "{\"action\":\"stop\"}\n"},
        FirstLineCase{"otherApplication", *TapWorkerEnvelope::makeState(stateFor("com.example.other")).encodedLine()},
        FirstLineCase{"invalidJSON", "{nope\n"}, FirstLineCase{"stateWithoutState", "{\"action\":\"state\"}\n"}),
    [](const auto& info) { return info.param.name; });

TEST_F(TapWorker, NoTapForAnApplicationWithoutAudio)
{
    start();
    send(TapWorkerEnvelope::makeState(stateFor(workerPlayer)));
    EXPECT_EQ(events.next(), TapWorkerEvent::failure("the audio system refused the tap"));
    EXPECT_EQ(finish(), TapWorkerLaunch::exitNoTap);
}

TEST_F(TapWorker, OutputThatNeverPlaysIsGivenUpAndTornDown)
{
    addTone(workerPlayer, 440, 0.5);
    TapWorkerOptions options;
    options.startTimeout = 0.2;
    start(workerPlayer, "", options); // the world's clock does not run
    send(TapWorkerEnvelope::makeState(stateFor(workerPlayer)));
    EXPECT_EQ(events.next(), TapWorkerEvent::failure("output started without valid playback buffers"));
    EXPECT_EQ(finish(), TapWorkerLaunch::exitNoTap);
    EXPECT_EQ(count("taps"), 0u);
    EXPECT_EQ(aggregateCount(), 0u);
}

TEST_F(TapWorker, WithoutAParentItExits70AtOnce)
{
    TapWorkerOptions options;
    options.parentPID = [] { return std::int32_t{1}; };
    start(workerPlayer, "", options);
    EXPECT_EQ(finish(), TapWorkerLaunch::exitNoParent);
    EXPECT_FALSE(events.next(0.2));
}

TEST_F(TapWorker, PlaysToTheRouteFromItsCommandLine)
{
    addDevice("usb-dac");
    addTone(workerPlayer, 440, 0.5);
    startPump();
    start(workerPlayer, "usb-dac");
    send(TapWorkerEnvelope::makeState(stateFor(workerPlayer)));
    const auto ready = events.nextOfKind("ready");
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->targetDeviceUID, "usb-dac");
    EXPECT_NEAR(level("usb-dac", 440), 0.5, workerTolerance);
    EXPECT_LT(level(speakers, 440), 1e-6);
    send(TapWorkerEnvelope::makeStop());
    EXPECT_EQ(finish(), 0);
}

// A spare given an application is that application's worker: it shows the
// command line a worker started for it has, plays to the route it was given
// and follows states as any worker.
TEST_F(TapWorker, ASpareGivenAnApplicationPlaysItAsItsWorker)
{
    addDevice("usb-dac");
    addTone(workerPlayer, 440, 0.5);
    startPump();
    std::vector<std::string> shown;
    startSpare([&](const std::vector<std::string>& commandLine) { shown = commandLine; });
    send(TapWorkerEnvelope::makeAssign({workerPlayer, "usb-dac"}));
    send(TapWorkerEnvelope::makeState(stateFor(workerPlayer, 0.5)));
    const auto ready = events.nextOfKind("ready");
    ASSERT_TRUE(ready);
    EXPECT_EQ(shown, (std::vector<std::string>{"Tolvan tap worker for " + workerPlayer, "--tolvan-tap-worker", workerPlayer, "usb-dac"}));
    EXPECT_EQ(ready->targetDeviceUID, "usb-dac");
    EXPECT_NEAR(level("usb-dac", 440), 0.5 * 0.25, workerTolerance);
    const auto said = log.messages();
    EXPECT_TRUE(std::any_of(said.begin(), said.end(), [](const std::string& line) {
        return line.rfind("tolvan: tap worker for " + workerPlayer + " playing: a spare (audio system reached ", 0) == 0;
    })) << ::testing::PrintToString(said);
    send(TapWorkerEnvelope::makeStop());
    EXPECT_EQ(finish(), 0);
}

// A spare let go unused (its input ends, or it is told to stop) ends quietly;
// one given no application says so and ends.
TEST_F(TapWorker, ASpareWithoutAnApplicationEnds)
{
    struct Case {
        const char* name;
        std::optional<std::string> line;
        int exitCode;
        bool failure;
    };
    for (const auto& c : {Case{"inputEnds", std::nullopt, 0, false}, Case{"stop", R"({"action":"stop"})" "\n", 0, false},
             Case{"stateFirst", *TapWorkerEnvelope::makeState(stateFor(workerPlayer)).encodedLine(), 64, true},
             Case{"noArguments", R"({"action":"assign","arguments":[]})" "\n", 64, true},
             Case{"unreadable", "assign\n", 0, false}}) {
        SCOPED_TRACE(c.name);
        Pipe in, out;
        TapWorkerOptions options;
        options.hardware = hardware;
        options.workspace = hardware;
        options.inputFD = in.readEnd();
        options.outputFD = out.writeEnd();
        options.watchParent = false;
        options.parentPID = [] { return std::int32_t{4242}; };
        bool assigned = false;
        std::thread spare([&] {
            exitCode = TolvanTapWorkerMain::runSpare(options, [&](const auto&) { assigned = true; });
            out.closeWrite();
        });
        if (c.line) {
            ASSERT_TRUE(LineIO::writeAll(in.writeEnd(), *c.line));
        }
        in.closeWrite();
        spare.join();
        EXPECT_EQ(exitCode.load(), c.exitCode);
        EXPECT_FALSE(assigned);
        EventReader said(out.readEnd());
        const auto event = said.next();
        EXPECT_EQ(event.has_value(), c.failure);
        if (event) {
            EXPECT_EQ(event->message, "the spare tap worker was given no application");
        }
    }
}

// The service names the application's process objects and PIDs, so the
// worker never reads the whole process list: it taps them even while that
// list cannot be read at all. An object that names another process here
// (objects are numbered apart in each program on some hardware) is not
// trusted: the worker then reads every process and taps the application.
class KnownProcesses : public TapWorker {
protected:
    void tapWith(bool objectOfThePlayer, bool listReadable)
    {
        const auto tone = addTone(workerPlayer, 440, 0.5);
        const auto other = addTone("com.example.other", 660, 0.5);
        std::int32_t playerPID = -1;
        ASSERT_EQ(platform::audio::AudioObjectGetPropertyData(tone,
                      {platform::audio::kAudioProcessPropertyPID}, playerPID),
            platform::audio::kAudioHardwareNoError);
        world->setProcessPIDUnreadable(other, !listReadable);
        startPump();
        TapWorkerOptions options;
        options.processObjects = {objectOfThePlayer ? tone : other};
        options.processPIDs = {static_cast<std::uint32_t>(playerPID)};
        start(workerPlayer, "", options);
        send(TapWorkerEnvelope::makeState(stateFor(workerPlayer, 0.5)));
        ASSERT_TRUE(events.nextOfKind("ready"));
        EXPECT_NEAR(level(speakers, 440), 0.125, workerTolerance) << "the application, through the engine";
        EXPECT_NEAR(level(speakers, 660), 0.5, workerTolerance) << "the other application untouched";
        send(TapWorkerEnvelope::makeStop());
        EXPECT_EQ(finish(), 0);
    }
};

TEST_F(KnownProcesses, TappedWithoutReadingTheProcessList) { tapWith(true, false); }
TEST_F(KnownProcesses, AnObjectNamingAnotherProcessIsNotTrusted) { tapWith(false, true); }

TEST(TapWorkerArguments, ProcessObjectsAndPIDsAreCommaSeparatedPositiveNumbers)
{
    using TapWorkerLaunch::parseNumbers;
    const std::vector<std::pair<std::string, std::vector<std::uint32_t>>> cases{
        {"12", {12}}, {"12,13,4000000000", {12, 13, 4000000000u}}, {"", {}}, {"12,", {}}, {",12", {}},
        {"12,,13", {}}, {"0", {}}, {"-1", {}}, {"12a", {}}, {" 12", {}}, {"99999999999", {}}};
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseNumbers(text), expected) << text;
    EXPECT_EQ(parseNumbers(TapWorkerLaunch::formatNumbers({7, 8, 9})), (std::vector<std::uint32_t>{7, 8, 9}));
}

// A plug-in that fails is reported while the worker keeps rendering through
// the installed LV2 plug-in beside it (swh-lv2's amplifier at -12 dB).
TEST_F(TapWorker, FailingAudioUnitIsReportedAndTheWorkerKeepsRunning)
{
    addTone(workerPlayer, 440, 0.5);
    startPump();
    start();
    auto state = stateFor(workerPlayer);
    state.app.chain.slots.push_back(auSlot("slot-1", plugins::testunits::failingLoader, "Failing Loader"));
    const std::string amp = "http://plugin.org.uk/swh-plugins/amp";
    auto lv2 = auSlot("slot-2", {plugins::componentTypeEffect, plugins::lv2::subtypeCode(amp), plugins::lv2::manufacturerCode(amp), 0, 0},
        "Simple amplifier");
    kelmar::PropertyListDictionary parameters{{"0", kelmar::PropertyListValue(-12.0)}};
    lv2.audioUnitPreset = kelmar::PropertyListSerialization::writeBinary(
        kelmar::PropertyListValue(kelmar::PropertyListDictionary{{"parameters", kelmar::PropertyListValue(parameters)}}));
    state.app.chain.slots.push_back(lv2);
    send(TapWorkerEnvelope::makeState(state));
    ASSERT_TRUE(events.nextOfKind("ready"));
    const auto failure = events.nextOfKind("au-failure");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->slotID, "slot-1");
    EXPECT_EQ(failure->message, std::string("could not load Failing Loader: ") + plugins::testunits::failingLoaderError);
    auto nothingNew = TapWorkerEnvelope::makeChange(nlohmann::json::object());
    nothingNew.sequence = 1;
    send(nothingNew);
    const auto applied = events.nextOfKind("applied");
    ASSERT_TRUE(applied) << "still running";
    EXPECT_EQ(applied->sequence, 1);
    double heard = 1;
    for (int i = 0; i < 50 && std::fabs(heard - 0.5 * std::pow(10.0, -12.0 / 20)) > workerTolerance; ++i)
        heard = level(speakers, 440);
    EXPECT_NEAR(heard, 0.5 * std::pow(10.0, -12.0 / 20), workerTolerance) << "the LV2 plug-in renders";
    send(TapWorkerEnvelope::makeStop());
    EXPECT_EQ(finish(), 0);
}

} // namespace
} // namespace tolvan
