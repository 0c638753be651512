#include "MetadataClients.hpp"
#include "PipeWireGraph.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"
#include "Platform/Desktop/ApplicationIdentity.hpp"
#include "Platform/PipeWire/OwnNodes.hpp"
#include "Platform/PipeWire/RealTimePriority.hpp"

#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace pipewire_test {
namespace {

// The line of an audio thread without real-time priority says "install
// rtkit" only where rtkit is not installed, and rtkit counts as installed
// where its bus service or its daemon is.
TEST(RealTimeRefusal, TheLineSaysTrulyWhetherRtkitIsThere)
{
    const TempDir dir;
    const auto service = dir / "org.freedesktop.RealtimeKit1.service";
    const auto daemon = dir / "rtkit-daemon";
    std::filesystem::create_directories(dir / "folder-only");
    std::ofstream(service) << "[D-BUS Service]\n";
    std::ofstream(daemon) << "";
    const struct {
        std::vector<std::filesystem::path> places;
        bool installed;
    } cases[] = {
        {{}, false},
        {{dir / "missing"}, false},
        {{dir / "folder-only"}, false},
        {{dir / "missing", service}, true},
        {{daemon}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(pw::rtkitInstalled(c.places), c.installed);

    for (const bool installed : {false, true}) {
        const auto line = pw::realTimeRefusalLine(installed);
        EXPECT_EQ(line.rfind("pipewire: the audio thread runs without real-time priority: ", 0), 0u) << line;
        EXPECT_EQ(line.find("install rtkit") != std::string::npos, !installed) << line;
        EXPECT_EQ(line.find("which is installed, refused it") != std::string::npos, installed) << line;
    }
}

using Direction = audio::AudioHardware::Direction;
using Change = audio::AudioHardware::Change;
using Transport = audio::AudioHardware::DeviceTransport;
using Streams = std::vector<std::int64_t>;

class PipeWireHardwareTest : public BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(eventually([&] { return defaultOutputUID(*hw).has_value(); }));
    }
    void TearDown() override
    {
        // A player the test started that crashed under it (they are gone with its body).
        for (const auto& crash : SpawnedProcess::takeCrashes()) ADD_FAILURE() << crash << ", during the test";
        if (hw && defaultOutputUID(*hw) != "speakers") setDefaultOutput("speakers");
    }

    void setDefaultOutput(const std::string& uid)
    {
        ASSERT_TRUE(hw->setDefaultDevice(deviceWithUID(*hw, uid), Direction::output));
        ASSERT_TRUE(eventually([&] { return defaultOutputUID(*hw) == uid; }));
    }

};

TEST_F(PipeWireHardwareTest, ListsTheSinksAsDevicesAndFollowsTheDefaultOutput)
{
    const auto speakers = deviceWithUID(*hw, "speakers");
    const auto headphones = deviceWithUID(*hw, "headphones");
    ASSERT_NE(speakers, 0u);
    ASSERT_NE(headphones, 0u);
    const auto devices = hw->devices();
    ASSERT_TRUE(devices);
    EXPECT_NE(std::find(devices->begin(), devices->end(), speakers), devices->end());
    EXPECT_EQ(hw->deviceName(headphones), "Headphones");
    EXPECT_EQ(hw->deviceTransport(headphones), Transport::virtual_);
    EXPECT_EQ(hw->deviceStreamChannels(headphones, Direction::output), Streams{2});
    EXPECT_EQ(hw->deviceStreamChannels(headphones, Direction::input), Streams{});
    EXPECT_EQ(hw->deviceSampleRate(headphones), 48000.0);
    EXPECT_EQ(hw->deviceAlive(headphones), true);

    recorder.observe(*hw, Change::defaultOutput);
    setDefaultOutput("headphones");
    EXPECT_TRUE(recorder.saw(Change::defaultOutput));
    EXPECT_EQ(hw->alertDevice(), headphones);
    // The other process of the same user sees the same choice.
    EXPECT_NE(graph->capture("pw-metadata -n default 0 default.audio.sink").find("headphones"), std::string::npos);
    for (const auto token : recorder.tokens) hw->stopObserving(token);
}

// What the service asks of devices, in the interface's words: a sink's
// identity, streams, rate, volume and mute, the defaults, and an observer of
// the default output, on the graph.
TEST_F(PipeWireHardwareTest, TheInterfaceAnswersForTheGraphsDevices)
{
    const auto headphones = hw->deviceWithUID("headphones");
    ASSERT_TRUE(headphones);
    EXPECT_EQ(hw->deviceWithUID("no such device"), std::nullopt);
    const auto devices = hw->devices();
    ASSERT_TRUE(devices);
    EXPECT_NE(std::find(devices->begin(), devices->end(), *headphones), devices->end());
    EXPECT_EQ(hw->deviceUID(*headphones), "headphones");
    EXPECT_EQ(hw->deviceName(*headphones), "Headphones");
    EXPECT_EQ(hw->deviceTransport(*headphones), Transport::virtual_);
    EXPECT_EQ(hw->deviceChannels(*headphones, Direction::output), 2);
    EXPECT_EQ(hw->deviceChannels(*headphones, Direction::input), 0);
    EXPECT_EQ(hw->deviceSampleRate(*headphones), 48000.0);
    EXPECT_EQ(hw->deviceAlive(*headphones), true);
    EXPECT_EQ(hw->deviceUID(987654), std::nullopt);

    ASSERT_TRUE(eventually([&] { return hw->hasVolume(*headphones); }));
    ASSERT_TRUE(hw->setDeviceVolume(*headphones, 0.5f));
    EXPECT_TRUE(eventually([&] { return hw->deviceVolume(*headphones) == 0.5; }));
    ASSERT_TRUE(hw->setDeviceMuted(*headphones, true));
    EXPECT_TRUE(eventually([&] { return hw->deviceMuted(*headphones) == true; }));
    EXPECT_TRUE(hw->setDeviceMuted(*headphones, false));
    EXPECT_TRUE(hw->setDeviceVolume(*headphones, 1.0f));
    EXPECT_TRUE(eventually([&] { return hw->deviceVolume(*headphones) == 1.0 && hw->deviceMuted(*headphones) == false; }));

    std::atomic<int> told{0};
    const auto token = hw->observe(Change::defaultOutput, 0, recorder.queue, [&] { ++told; });
    ASSERT_NE(token, 0u);
    ASSERT_TRUE(hw->setDefaultDevice(*headphones, Direction::output));
    EXPECT_TRUE(eventually([&] { return hw->defaultDevice(Direction::output) == headphones; }));
    EXPECT_TRUE(eventually([&] { return told >= 1; }));
    EXPECT_EQ(hw->alertDevice(), headphones);
    hw->stopObserving(token);
}

TEST_F(PipeWireHardwareTest, ADeviceAppearsAndGoesWithItsNode)
{
    recorder.observe(*hw, Change::deviceList);
    ASSERT_TRUE(graph->addSink("dock", "Dock", 6));
    ASSERT_TRUE(eventually([&] { return deviceWithUID(*hw, "dock") != 0; }));
    EXPECT_TRUE(recorder.saw(Change::deviceList));
    const auto dock = deviceWithUID(*hw, "dock");
    EXPECT_EQ(hw->deviceStreamChannels(dock, Direction::output), Streams{6});
    recorder.observe(*hw, Change::deviceAlive, dock);
    ASSERT_TRUE(graph->removeSink("dock"));
    EXPECT_TRUE(recorder.saw(Change::deviceAlive));
    EXPECT_TRUE(eventually([&] { return deviceWithUID(*hw, "dock") == 0; }));
    EXPECT_EQ(hw->deviceUID(dock), std::nullopt);
}

TEST_F(PipeWireHardwareTest, AProcessAppearsWithItsStreamAndGoesWithIt)
{
    recorder.observe(*hw, Change::processList);
    const auto tone = graph->playTone("org.example.Appear", "Appear", 500, 0.2, "headphones");
    audio::ProcessID process = 0;
    ASSERT_TRUE(eventually([&] { return (process = processWithBundle(*hw, "org.example.Appear")) != 0; }));
    EXPECT_TRUE(recorder.saw(Change::processList));
    const auto processes = hw->processes();
    ASSERT_TRUE(processes);
    EXPECT_NE(std::find(processes->begin(), processes->end(), process), processes->end());
    EXPECT_EQ(hw->processPID(process), tone->pid());
    EXPECT_EQ(hw->processBundleID(process), "org.example.Appear");
    EXPECT_TRUE(eventually([&] { return hw->processPlaying(process) == true; }));
    EXPECT_EQ(hw->processRecording(process), false);
    EXPECT_EQ(hw->processFollowsDefaultOutput(process), false);
    EXPECT_EQ(hw->processOutputMovedAway(process), false);
    EXPECT_TRUE(eventually([&] {
        return hw->processOutputDevices(process) == std::vector<audio::DeviceID>{deviceWithUID(*hw, "headphones")};
    }));
    const auto apps = workspace->runningApplications();
    EXPECT_TRUE(std::any_of(apps.begin(), apps.end(), [&](const platform::desktop::RunningApplication& app) {
        return app.processIdentifier == tone->pid() && app.bundleIdentifier == "org.example.Appear"
            && app.localizedName == "Appear";
    }));
    tone->stop();
    EXPECT_TRUE(eventually([&] { return hw->processPID(process) == std::nullopt; }));
    EXPECT_TRUE(eventually([&] { return processWithBundle(*hw, "org.example.Appear") == 0; }));
}

// The "target.object" the metadata holds for the node `node` (by id), as a
// new binding reads it; empty when none.
std::string targetObjectOf(PrivatePipeWire& graph, const std::string& node)
{
    const std::string keys = graph.capture("pw-metadata -n default " + node);
    const std::string key = "key:'target.object' value:'";
    const auto at = keys.find(key);
    if (at == std::string::npos) return {};
    return keys.substr(at + key.size(), keys.find('\'', at + key.size()) - at - key.size());
}

// A tap worker marks the stream it holds with where it goes back when let
// go. Written while another client binds the metadata, the mark never
// reaches this process (see keptFromAllButABinding), which then saw a
// stream on a hold sink with no mark: taken for one another tool sent
// there, it was sent away from its tap, and let go (the tap gone) it lost
// the device it was on. The metadata is read again before anything is
// taken for another tool's.
TEST_F(PipeWireHardwareTest, AHeldStreamWhoseMarkThisProcessMissedStaysWithItsTapAndGoesBackWhereItWas)
{
    const auto tone = graph->playTone("org.example.Marked", "Marked", 500, 0.05);
    ASSERT_TRUE(eventually([&] { return processWithBundle(*hw, "org.example.Marked") != 0; }));
    const std::string node = graph->nodeID("tone.org.example.Marked");
    ASSERT_FALSE(node.empty());
    const auto stream = static_cast<std::uint32_t>(std::stoul(node));
    const std::string tapName = "test.marked";
    const std::string hold = pw::holdNodeName(tapName);
    const auto target = [&] { return targetObjectOf(*graph, node); };

    // Where the user put it, then held as a worker holds it: the mark first.
    MetadataWriter worker;
    ASSERT_TRUE(worker.connected());
    worker.write(stream, "target.object", "headphones");
    ASSERT_TRUE(eventually([&] { return target() == "headphones"; }));
    ASSERT_TRUE(keptFromAllButABinding(*graph, worker,
        [&] { worker.write(stream, pw::previousTargetKey, "headphones"); },
        [&] { worker.write(stream, "target.object", hold.c_str()); }, hold));

    EXPECT_FALSE(eventually([&] { return logged("nobody holds"); }, 2.0));
    EXPECT_EQ(target(), hold) << "sent away from its tap";
    holds->releaseHeldStreams(tapName);
    EXPECT_TRUE(eventually([&] { return target() == "headphones"; })) << target();
}

// Another application's stream sent onto a hold sink by a write this process
// never heard (see keptFromAllButABinding) stayed there, silent for good:
// nothing here knew it was sent there. One on a hold sink that no target
// this process knows of names has the metadata read again, and is sent back
// where it played.
TEST_F(PipeWireHardwareTest, AStreamSentOntoAHoldSinkByAWriteThisProcessMissedGoesBackWhereItPlayed)
{
    const auto tone = graph->playTone("org.example.Bystander", "Bystander", 500, 0.05, "headphones");
    ASSERT_TRUE(eventually([&] { return processWithBundle(*hw, "org.example.Bystander") != 0; }));
    ASSERT_TRUE(eventually([&] { return graph->sinkOfInput("org.example.Bystander") == "headphones"; }));
    const std::string node = graph->nodeID("tone.org.example.Bystander");
    ASSERT_FALSE(node.empty());
    // A hold sink, as a muted application that is not running has waiting.
    const audio::StreamHolding::SilentHold waiting{"test.waiting", "org.example.Waiting", {}};
    const std::string hold = pw::holdNodeName(waiting.tapName);
    holds->holdSilent({waiting});
    holds->keepHolds({waiting.tapName});
    ASSERT_TRUE(eventually([&] { return graph->capture("pw-link -i").find(hold + ":") != std::string::npos; }, 20.0));

    MetadataWriter other;
    ASSERT_TRUE(other.connected());
    ASSERT_TRUE(keptFromAllButABinding(*graph, other, [&] {
        other.write(static_cast<std::uint32_t>(std::stoul(node)), "target.object", hold.c_str());
    }, [] {}, hold));

    EXPECT_TRUE(eventually([&] { return logged("sending it back"); }));
    EXPECT_TRUE(eventually([&] { return targetObjectOf(*graph, node).empty(); })) << targetObjectOf(*graph, node);
    EXPECT_TRUE(eventually([&] { return graph->sinkOfInput("org.example.Bystander") == "headphones"; }))
        << graph->capture("pw-link -l");
    holds->keepHolds({});
}

// What a stream says of its process counts for nothing: the daemon saw which
// process connected. Streams naming process 0, another user's process, or
// another application's are each their own process's.
TEST_F(PipeWireHardwareTest, AStreamIsTheProcessTheDaemonSawNotTheOneItNames)
{
    const auto victim = graph->playTone("org.example.Victim", "Victim", 500, 0.1, "headphones");
    audio::ProcessID victimProcess = 0;
    ASSERT_TRUE(eventually([&] { return (victimProcess = processWithBundle(*hw, "org.example.Victim")) != 0; }));
    const std::pair<const char*, std::string> liars[] = {
        {"org.example.Zero", "0"}, {"org.example.Foreign", "1"}, {"org.example.Impostor", std::to_string(victim->pid())}};
    std::vector<std::unique_ptr<PrivatePipeWire::Process>> running;
    for (const auto& [app, claim] : liars)
        running.push_back(std::make_unique<PrivatePipeWire::Process>(
            std::vector<std::string>{TONE_CLIENT_PATH, "--app-id", app, "--process-id", claim, "--target", "headphones"},
            graph->environment(), "/dev/null"));
    for (std::size_t i = 0; i < running.size(); ++i) {
        audio::ProcessID process = 0;
        EXPECT_TRUE(eventually([&] { return (process = processWithBundle(*hw, liars[i].first)) != 0; }))
            << liars[i].first;
        EXPECT_NE(process, victimProcess) << liars[i].first;
        EXPECT_EQ(hw->processPID(process), running[i]->pid()) << liars[i].first;
    }
    EXPECT_EQ(hw->processBundleID(victimProcess), "org.example.Victim");
    EXPECT_EQ(hw->processPID(victimProcess), victim->pid());
}

// An identifier the service's own requests would refuse never names an
// application, so none is ever listed or stored: the binary names it, marked
// as no application that states nothing is named (with neither a sandbox nor
// a desktop entry here), and a stream nothing names is left out and logged.
TEST_F(PipeWireHardwareTest, AnIdentifierNoRequestAcceptsNeverNamesAnApplication)
{
    const auto hostile = [&](const std::string& node, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {HOSTILE_CLIENT_PATH, "--node-name", node});
        return std::make_unique<PrivatePipeWire::Process>(arguments, graph->environment(), "/dev/null");
    };
    const auto huge = hostile("hostile.huge", {"--app-id-bytes", std::to_string(1 << 20)});
    const auto noisy = hostile("hostile.noisy", {"--app-id", "org.example.\x1b[2J\r\n"});
    const auto nameless = hostile("hostile.nameless", {"--app-id", std::string(256, 'a'), "--binary", "bad\x01player"});
    const auto bundleOf = [&](pid_t pid) -> std::optional<std::string> {
        for (const auto process : hw->processes().value_or(std::vector<audio::ProcessID>{}))
            if (hw->processPID(process) == pid) return hw->processBundleID(process).value_or("");
        return std::nullopt;
    };
    for (const auto* process : {huge.get(), noisy.get()})
        EXPECT_TRUE(eventually([&] { return bundleOf(process->pid()) == "pipewire-test-hostile/"; }))
            << bundleOf(process->pid()).value_or("not listed").substr(0, 80);
    EXPECT_TRUE(eventually([&] { return logged("of process " + std::to_string(nameless->pid()) + ":"); }));
    EXPECT_EQ(bundleOf(nameless->pid()), std::nullopt);
}

// A device the default cannot name (its node.name is not UTF-8, which no
// metadata value holds) is refused as the default, and said to be.
TEST_F(PipeWireHardwareTest, ADeviceWhoseNameIsNotUTF8IsRefusedAsTheDefault)
{
    const std::string name = "hostile.\xff";
    PrivatePipeWire::Process sink({HOSTILE_CLIENT_PATH, "--node-name", name, "--media-class", "Audio/Sink",
                                      "--format-position-bytes", "4"},
        graph->environment(), "/dev/null");
    audio::DeviceID device = 0;
    ASSERT_TRUE(eventually([&] { return (device = deviceWithUID(*hw, name)) != 0; }));
    EXPECT_FALSE(hw->setDefaultDevice(device, Direction::output));
    EXPECT_TRUE(logged("the default: its node.name is not UTF-8"));
    EXPECT_EQ(defaultOutputUID(*hw), "speakers");
}

TEST_F(PipeWireHardwareTest, ParamArraysWhoseElementsLieAboutTheirSizeAreNeverReadPastTheirEnd)
{
    // Every node's Props and Format are read, so any client's node reaches
    // the readers: here a sink whose 64 channel volumes and 64 channel
    // positions are each declared 16 bytes wide, or 1 byte.
    for (const char* width : {"16", "1"}) {
        const std::string name = std::string("hostile.") + width;
        PrivatePipeWire::Process hostile({HOSTILE_CLIENT_PATH, "--node-name", name, "--media-class", "Audio/Sink",
                                             "--volume-element-bytes", width, "--format-position-bytes", width,
                                             "--channels", "6"},
            graph->environment(), "/dev/null");
        // Its format counts; its volumes are refused, and said to be.
        audio::DeviceID device = 0;
        EXPECT_TRUE(eventually([&] {
            device = deviceWithUID(*hw, name);
            return device != 0 && hw->deviceStreamChannels(device, Direction::output) == Streams{6};
        })) << width;
        EXPECT_TRUE(eventually([&] { return logged(std::string("element size ") + width); })) << width;
        EXPECT_FALSE(hw->hasVolume(device)) << width;
        EXPECT_EQ(hw->deviceVolume(device), std::nullopt) << width;
    }
}

TEST_F(PipeWireHardwareTest, MalformedDeviceNodesAreLoggedAndLeftOut)
{
    const std::string common = "factory.name=support.null-audio-sink media.class=Audio/Sink object.linger=true";
    const std::pair<const char*, const char*> nodes[] = {
        {"node.description=Nameless audio.channels=2", "it has no node.name"},
        {"node.name=wide audio.channels=100", "it has 100 channels"},
        {"node.name=slow audio.channels=2 audio.rate=1", "it runs at 1 Hz"},
    };
    for (const auto& [properties, line] : nodes)
        graph->capture("pw-cli create-node adapter '{ " + common + " " + properties + " }'");
    for (const auto& [properties, line] : nodes) EXPECT_TRUE(eventually([&] { return logged(line); })) << line;
    EXPECT_EQ(deviceWithUID(*hw, "wide"), 0u);
    EXPECT_EQ(deviceWithUID(*hw, "slow"), 0u);
    for (const auto device : hw->devices().value_or(std::vector<audio::DeviceID>{}))
        EXPECT_NE(hw->deviceName(device), "Nameless");
    for (const char* name : {"wide", "slow"}) graph->removeSink(name);
}

TEST_F(PipeWireHardwareTest, EachLiveProcessOfThisUserAnswersForItself)
{
    EXPECT_EQ(workspace->responsiblePID(::getpid()), ::getpid());
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    for (const std::int32_t unknown : {0, -4, static_cast<std::int32_t>(gone)}) EXPECT_EQ(workspace->responsiblePID(unknown), -1);
}

// A volume is written to every channel of the node and read back on the
// scale the desktop's mixers show; one that is no number is refused.
TEST_F(PipeWireHardwareTest, VolumeAndMuteAreWrittenToTheNodeAndReadBack)
{
    const auto headphones = deviceWithUID(*hw, "headphones");
    ASSERT_TRUE(eventually([&] { return hw->hasVolume(headphones); }));
    ASSERT_TRUE(hw->setDeviceVolume(headphones, 0.5f));
    EXPECT_TRUE(eventually([&] { return hw->deviceVolume(headphones) == 0.5; }));
    ASSERT_TRUE(hw->setDeviceVolume(headphones, 0.25f));
    EXPECT_TRUE(eventually([&] { return hw->deviceVolume(headphones) == 0.25; }));
    EXPECT_FALSE(hw->setDeviceVolume(headphones, std::nanf("")));
    EXPECT_EQ(hw->deviceVolume(headphones), 0.25);
    EXPECT_FALSE(hw->setDeviceVolume(987654, 0.5f));

    ASSERT_TRUE(hw->setDeviceMuted(headphones, true));
    EXPECT_TRUE(eventually([&] { return hw->deviceMuted(headphones) == true; }));
    EXPECT_TRUE(hw->setDeviceMuted(headphones, false));
    EXPECT_TRUE(hw->setDeviceVolume(headphones, 1.0f));
    EXPECT_TRUE(eventually([&] { return hw->deviceVolume(headphones) == 1.0 && hw->deviceMuted(headphones) == false; }));
}

TEST_F(PipeWireHardwareTest, AnOutputGroupIsASinkEveryonePlaysToThatPlaysToEachMember)
{
    const auto made = hw->makeCombinedOutput({"tolvan.group.test", "Tolvan Group — Both", {"speakers", "headphones"}});
    ASSERT_NE(made.device, 0u) << made.refusal;
    EXPECT_EQ(deviceWithUID(*hw, "tolvan.group.test"), made.device);
    EXPECT_EQ(hw->deviceTransport(made.device), Transport::aggregate);
    // Another client of the graph sees it and plays to it.
    auto other = pw::PipeWireBackend::connect({}).audio;
    ASSERT_TRUE(eventually([&] { return deviceWithUID(*other, "tolvan.group.test") != 0; }));
    PipeWireMonitor speakers("speakers");
    PipeWireMonitor headphones("headphones");
    const auto tone = graph->playTone("org.example.Group", "Group", 600, 0.3, "tolvan.group.test");
    EXPECT_TRUE(eventually([&] { return speakers.level(600, 0.1) > 0.25; }));
    EXPECT_TRUE(eventually([&] { return headphones.level(600, 0.1) > 0.25; }));
    EXPECT_EQ(hw->removeCombinedOutput(made.device), 0);
    EXPECT_TRUE(eventually([&] { return deviceWithUID(*hw, "tolvan.group.test") == 0; }));
}

// The service reads several properties of every process each time it looks;
// the process table (a system call and a path or more each) is asked once
// per process while its streams are in the graph, never on a read, and not
// again when the graph changes around it.
class ProcessTableTest : public BackendTest {
protected:
    void configure(pw::PipeWireOptions& options) override
    {
        options.processTable.ownedByUser = [this](std::int32_t pid) {
            ++asked;
            return platform::desktop::isOwnProcess(pid);
        };
        options.processTable.relaysStreams = [this](std::int32_t pid) {
            ++asked;
            return pw::isAudioServer(pid);
        };
    }

    // What the service reads when it looks: every process and each of the
    // properties it reads of one. Returns the bundle identifiers.
    std::set<std::string> lookAtEveryProcess()
    {
        std::set<std::string> bundles;
        for (const auto process : hw->processes().value_or(std::vector<audio::ProcessID>{})) {
            hw->processPlaying(process);
            hw->processRecording(process);
            hw->processOutputMovedAway(process);
            hw->processFollowsDefaultOutput(process);
            hw->processOutputDevices(process);
            if (const auto pid = hw->processPID(process)) workspace->responsiblePID(*pid);
            if (auto bundle = hw->processBundleID(process)) bundles.insert(std::move(*bundle));
        }
        return bundles;
    }

    std::atomic<int> asked{0};
};

TEST_F(ProcessTableTest, IsAskedOncePerProcessWhileItsStreamsLiveAndNeverOnARead)
{
    constexpr int applications = 8;
    std::vector<std::unique_ptr<PrivatePipeWire::Process>> tones;
    std::set<std::string> expected;
    for (int i = 0; i < applications; ++i) {
        const std::string bundle = "org.example.Many" + std::to_string(i);
        tones.push_back(graph->playTone(bundle, "Many", 300 + 20 * i, 0.02, "headphones"));
        expected.insert(bundle);
    }
    const auto listed = [&](const std::set<std::string>& bundles) {
        const auto seen = lookAtEveryProcess();
        return std::includes(seen.begin(), seen.end(), bundles.begin(), bundles.end());
    };
    ASSERT_TRUE(eventually([&] { return listed(expected); }));

    asked = 0;
    for (int look = 0; look < 20; ++look) lookAtEveryProcess();
    EXPECT_EQ(asked, 0) << "asked on reads of an unchanged graph";

    // A change elsewhere in the graph asks nothing of the processes known.
    ASSERT_TRUE(graph->addSink("dock", "Dock", 2));
    ASSERT_TRUE(eventually([&] { return deviceWithUID(*hw, "dock") != 0; }));
    lookAtEveryProcess();
    EXPECT_EQ(asked, 0) << "asked again when the graph changed elsewhere";
    ASSERT_TRUE(graph->removeSink("dock"));

    // A new process is asked about once for each question: a native client
    // whether it is this user's and whether it is the audio system's own
    // process (whose streams are a device's); a PulseAudio client's stream,
    // whose client is the audio server, whether it is this user's, and the
    // server whether it relays it (once for all its streams).
    const auto newcomer = graph->playTone("org.example.Newcomer", "Newcomer", 900, 0.02, "headphones");
    ASSERT_TRUE(eventually([&] { return listed({"org.example.Newcomer"}); }));
    for (int look = 0; look < 20; ++look) lookAtEveryProcess();
    EXPECT_EQ(asked, 2);
    std::vector<std::unique_ptr<PrivatePipeWire::Process>> pulseClients;
    for (int i = 0; i < 2; ++i)
        pulseClients.push_back(std::make_unique<PrivatePipeWire::Process>(
            std::vector<std::string>{"pacat", "--raw", "--format=s16le", "--rate=48000", "--channels=2",
                "--device=headphones", "/dev/zero"},
            graph->environment(), "/dev/null"));
    ASSERT_TRUE(eventually([&] { return listed({"pacat"}) && workspace->runningApplications().size() >= applications + 3; }));
    for (int look = 0; look < 20; ++look) lookAtEveryProcess();
    EXPECT_EQ(asked, 2 + 2 + 1);
}

// A tap worker's backend (see Options::workerScope) reads only what its
// tap needs of the graph: the devices and its application's streams, and of
// the other applications' streams only what says whose they are.
class WorkerViewTest : public BackendTest {
protected:
    explicit WorkerViewTest(audio::AudioHardware::WorkerScope scope = {mineTap, mine}) : scope_(std::move(scope)) {}

    void configure(pw::PipeWireOptions& options) override
    {
        // A worker: the service keeps the holds.
        options.holdsTappedStreams = false;
        options.workerScope = scope_;
    }

    // Whether `bundleID` plays to the headphones, as `backend` sees it.
    static bool playsToHeadphones(audio::AudioHardware& backend, const std::string& bundleID)
    {
        const auto process = processWithBundle(backend, bundleID);
        return process != 0
            && backend.processOutputDevices(process)
            == std::vector<audio::DeviceID>{deviceWithUID(backend, "headphones")};
    }

    static constexpr const char* mine = "org.example.Mine";
    static constexpr const char* mineTap = "Tolvan org.example.Mine";

private:
    audio::AudioHardware::WorkerScope scope_;
};

// A worker that reaches a daemon slow to answer (many workers starting at
// once keep its one thread busy for seconds) still has its application
// when it has connected, rather than a view read before the daemon answered.
TEST_F(WorkerViewTest, AWorkerReachingADaemonSlowToAnswerHasItsApplicationOnceConnected)
{
    const auto own = graph->playTone(mine, "Mine", 440, 0.05, "headphones");
    ASSERT_TRUE(eventually([&] { return playsToHeadphones(*hw, mine); }));

    // Silent for longer than two waits of 2 s, within one round trip's wait.
    ASSERT_TRUE(graph->pauseDaemon(true));
    std::thread resume([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(4200));
        graph->pauseDaemon(false);
    });
    pw::PipeWireOptions options;
    options.holdsTappedStreams = false;
    options.workerScope = audio::AudioHardware::WorkerScope{mineTap, mine};
    const auto worker = pw::PipeWireBackend::connect(options).audio;
    // Asked at once, before anything read later could fill the view.
    const bool hasItsApplication = worker != nullptr && playsToHeadphones(*worker, mine);
    resume.join();
    ASSERT_NE(worker, nullptr);
    EXPECT_TRUE(hasItsApplication) << "connected without its application's streams";
}

// A spare: nothing to look at but the devices until it is given its application.
class SpareViewTest : public WorkerViewTest {
protected:
    SpareViewTest() : WorkerViewTest({}) {}
};

// Of the other applications' streams and their clients the worker keeps
// only what says whose they are, which it judges them by again when that
// changes: a few of the properties each states, never their whole set, and
// none of them is its.
TEST_F(WorkerViewTest, OfOtherApplicationsStreamsOnlyWhatNamesThemIsKept)
{
    const auto own = graph->playTone(mine, "Mine", 440, 0.05, "headphones");
    ASSERT_TRUE(eventually([&] { return playsToHeadphones(*hw, mine); }));
    const auto whole = pw::PipeWireBackend::connect({}).audio;
    ASSERT_NE(whole, nullptr);
    ASSERT_TRUE(eventually([&] { return playsToHeadphones(*whole, mine); }));
    const std::size_t alone = hw->mirroredProperties(), wholeAlone = whole->mirroredProperties();

    constexpr int others = 6;
    std::vector<std::unique_ptr<PrivatePipeWire::Process>> tones;
    for (int i = 0; i < others; ++i)
        tones.push_back(graph->playTone("org.example.Other" + std::to_string(i), "Other", 300 + 20 * i, 0.02, "headphones"));
    // A backend that reads the whole graph sees each of them play.
    ASSERT_TRUE(eventually([&] {
        for (int i = 0; i < others; ++i)
            if (!playsToHeadphones(*whole, "org.example.Other" + std::to_string(i))) return false;
        return true;
    }));

    const std::size_t kept = hw->mirroredProperties() - alone, stated = whole->mirroredProperties() - wholeAlone;
    EXPECT_LE(kept * 3, stated) << "of what the other applications' streams and clients state, the worker kept " << kept
                                << " properties of " << stated;
    const auto apps = workspace->runningApplications();
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps.front().bundleIdentifier, mine);
    EXPECT_TRUE(playsToHeadphones(*hw, mine));
}

// What comes after the worker read the graph is judged as it comes: a
// second stream of its application (a process of its own, to another
// device) is its own, another application's that starts beside it is not.
TEST_F(WorkerViewTest, AStreamItsApplicationStartsLaterIsItsOwn)
{
    const auto own = graph->playTone(mine, "Mine", 440, 0.05, "headphones");
    ASSERT_TRUE(eventually([&] { return playsToHeadphones(*hw, mine); }));
    const std::size_t alone = hw->mirroredObjects();

    const auto other = graph->playTone("org.example.Other", "Other", 330, 0.02, "speakers");
    const auto second = graph->playTone(mine, "Mine", 660, 0.05, "speakers");
    const auto mineOn = [&](const std::string& device) {
        for (const auto process : hw->processes().value_or(std::vector<audio::ProcessID>{}))
            if (hw->processBundleID(process) == mine
                && hw->processOutputDevices(process) == std::vector<audio::DeviceID>{deviceWithUID(*hw, device)})
                return true;
        return false;
    };
    ASSERT_TRUE(eventually([&] { return mineOn("speakers"); })) << "the later stream was not taken as its own";
    EXPECT_TRUE(mineOn("headphones"));
    const auto apps = workspace->runningApplications();
    EXPECT_EQ(apps.size(), 2u);
    for (const auto& app : apps) EXPECT_EQ(app.bundleIdentifier, mine);
    EXPECT_GT(hw->mirroredObjects(), alone);
}

// One program, one client, two streams: the first as this worker's
// application, to the headphones, the second as another, to the speakers.
// The service names the process after its first stream and takes all of it
// under control; so does the worker, which sees it play on both devices and
// leaves nothing of it to the other application.
TEST_F(WorkerViewTest, AProcessIsItsFirstStreamsApplicationWholeAsTheServiceListsIt)
{
    const auto two = graph->playTwoTones(mine, "Mine", 440, 0.05, "headphones", "org.example.Other", 660, "speakers");
    const auto onBothDevices = [](audio::AudioHardware& backend) {
        const auto process = processWithBundle(backend, mine);
        auto devices = process != 0 ? backend.processOutputDevices(process).value_or(std::vector<audio::DeviceID>{})
                                    : std::vector<audio::DeviceID>{};
        std::sort(devices.begin(), devices.end());
        std::vector<audio::DeviceID> both{deviceWithUID(backend, "headphones"), deviceWithUID(backend, "speakers")};
        std::sort(both.begin(), both.end());
        return devices == both;
    };
    const auto whole = pw::PipeWireBackend::connect({}).audio;
    ASSERT_NE(whole, nullptr);
    ASSERT_TRUE(eventually([&] { return onBothDevices(*whole); })) << "the service's reading names it otherwise";
    EXPECT_EQ(processWithBundle(*whole, "org.example.Other"), 0u);
    EXPECT_TRUE(eventually([&] { return onBothDevices(*hw); })) << "the worker took its first stream alone";
    const auto apps = workspace->runningApplications();
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps.front().bundleIdentifier, mine);
}

// A stream whose application is named only later, by its own properties or
// by its client's, is judged again then: the worker takes it as the service
// lists it, though at its first look it named another application (the
// program's binary).
TEST_F(WorkerViewTest, AStreamNamedItsApplicationLaterIsItsOwnFromThen)
{
    for (const bool onClient : {false, true}) {
        const char* where = onClient ? "on its client" : "on the stream";
        const auto later = graph->playToneNamedLater(mine, "Mine", 440, 0.05, "headphones", onClient);
        const auto whole = pw::PipeWireBackend::connect({}).audio;
        ASSERT_NE(whole, nullptr);
        ASSERT_TRUE(eventually([&] { return playsToHeadphones(*whole, "pipewire-test-tone"); })) << where;
        // Judged by then, as the daemon told it.
        hw->mirroredObjects();
        EXPECT_EQ(processWithBundle(*hw, mine), 0u) << where;

        ASSERT_TRUE(later->signal(SIGUSR1));
        ASSERT_TRUE(eventually([&] { return playsToHeadphones(*whole, mine); })) << where;
        EXPECT_TRUE(eventually([&] { return playsToHeadphones(*hw, mine); })) << where << ": kept its first verdict";
    }
}

TEST_F(SpareViewTest, ReadsItsApplicationOnceGivenIt)
{
    const auto own = graph->playTone(mine, "Mine", 440, 0.05, "headphones");
    const auto whole = pw::PipeWireBackend::connect({}).audio;
    ASSERT_NE(whole, nullptr);
    ASSERT_TRUE(eventually([&] { return playsToHeadphones(*whole, mine); }));
    const std::size_t waiting = hw->mirroredObjects();
    EXPECT_TRUE(workspace->runningApplications().empty());
    EXPECT_NE(deviceWithUID(*hw, "headphones"), 0u);

    // Read by the time it returns, as a connection made now would have.
    hw->workAs("Tolvan tap worker for org.example.Mine", {mineTap, mine});
    EXPECT_TRUE(playsToHeadphones(*hw, mine));
    EXPECT_GT(hw->mirroredObjects(), waiting);
}

} // namespace
} // namespace pipewire_test
