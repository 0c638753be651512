#include "PipeWireGraph.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"
#include "Platform/Desktop/ApplicationIdentity.hpp"

#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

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

using Selectors = std::vector<ca::AudioObjectPropertySelector>;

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
        if (hw && defaultOutputUID(*hw) != "speakers") setDefaultOutput("speakers");
    }

    void setDefaultOutput(const std::string& uid)
    {
        ASSERT_EQ(hw->setProperty(ca::kAudioObjectSystemObject, addr(ca::kAudioHardwarePropertyDefaultOutputDevice),
                      ca::PropertyValue(deviceWithUID(*hw, uid))),
            ca::kAudioHardwareNoError);
        ASSERT_TRUE(eventually([&] { return defaultOutputUID(*hw) == uid; }));
    }

};

TEST_F(PipeWireHardwareTest, ListsTheSinksAsDevicesAndFollowsTheDefaultOutput)
{
    const auto speakers = deviceWithUID(*hw, "speakers");
    const auto headphones = deviceWithUID(*hw, "headphones");
    ASSERT_NE(speakers, 0u);
    ASSERT_NE(headphones, 0u);
    const auto devices = read<std::vector<ca::AudioObjectID>>(*hw, ca::kAudioObjectSystemObject,
        addr(ca::kAudioHardwarePropertyDevices));
    ASSERT_TRUE(devices);
    EXPECT_NE(std::find(devices->begin(), devices->end(), speakers), devices->end());
    EXPECT_EQ(read<std::string>(*hw, headphones, addr(ca::kAudioObjectPropertyName)), "Headphones");
    EXPECT_EQ(read<std::uint32_t>(*hw, headphones, addr(ca::kAudioDevicePropertyTransportType)),
        ca::kAudioDeviceTransportTypeVirtual);
    EXPECT_EQ(read<ca::StreamConfiguration>(*hw, headphones,
                  addr(ca::kAudioDevicePropertyStreamConfiguration, ca::kAudioObjectPropertyScopeOutput)),
        ca::StreamConfiguration{{2}});
    EXPECT_EQ(read<ca::StreamConfiguration>(*hw, headphones,
                  addr(ca::kAudioDevicePropertyStreamConfiguration, ca::kAudioObjectPropertyScopeInput)),
        ca::StreamConfiguration{});
    EXPECT_EQ(read<double>(*hw, headphones, addr(ca::kAudioDevicePropertyNominalSampleRate)), 48000.0);
    EXPECT_EQ(read<std::uint32_t>(*hw, headphones, addr(ca::kAudioDevicePropertyDeviceIsAlive)), 1u);

    ASSERT_EQ(hw->addPropertyListener(ca::kAudioObjectSystemObject,
                  addr(ca::kAudioHardwarePropertyDefaultOutputDevice), recorder.queue, recorder.block),
        ca::kAudioHardwareNoError);
    setDefaultOutput("headphones");
    EXPECT_TRUE(recorder.saw(ca::kAudioHardwarePropertyDefaultOutputDevice));
    EXPECT_EQ(read<ca::AudioObjectID>(*hw, ca::kAudioObjectSystemObject,
                  addr(ca::kAudioHardwarePropertyDefaultSystemOutputDevice)),
        headphones);
    // The other process of the same user sees the same choice.
    EXPECT_NE(graph->capture("pw-metadata -n default 0 default.audio.sink").find("headphones"), std::string::npos);
    hw->removePropertyListener(ca::kAudioObjectSystemObject, addr(ca::kAudioHardwarePropertyDefaultOutputDevice),
        recorder.queue, recorder.block);
}

// What the service asks of devices, in the interface's words: a sink's
// identity, streams, rate, volume and mute, the defaults, and an observer of
// the default output, on the graph.
TEST_F(PipeWireHardwareTest, TheInterfaceAnswersForTheGraphsDevices)
{
    using Direction = ca::AudioHardware::Direction;
    using Change = ca::AudioHardware::Change;
    const auto headphones = hw->deviceWithUID("headphones");
    ASSERT_TRUE(headphones);
    EXPECT_EQ(hw->deviceWithUID("no such device"), std::nullopt);
    const auto devices = hw->devices();
    ASSERT_TRUE(devices);
    EXPECT_NE(std::find(devices->begin(), devices->end(), *headphones), devices->end());
    EXPECT_EQ(hw->deviceUID(*headphones), "headphones");
    EXPECT_EQ(hw->deviceName(*headphones), "Headphones");
    EXPECT_EQ(hw->deviceTransport(*headphones), ca::AudioHardware::DeviceTransport::virtual_);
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
    hw->addPropertyListener(ca::kAudioObjectSystemObject, addr(ca::kAudioHardwarePropertyDevices), recorder.queue,
        recorder.block);
    ASSERT_TRUE(graph->addSink("dock", "Dock", 6));
    ASSERT_TRUE(eventually([&] { return deviceWithUID(*hw, "dock") != 0; }));
    EXPECT_TRUE(recorder.saw(ca::kAudioHardwarePropertyDevices));
    const auto dock = deviceWithUID(*hw, "dock");
    EXPECT_EQ(read<ca::StreamConfiguration>(*hw, dock,
                  addr(ca::kAudioDevicePropertyStreamConfiguration, ca::kAudioObjectPropertyScopeOutput)),
        ca::StreamConfiguration{{6}});
    hw->addPropertyListener(dock, addr(ca::kAudioDevicePropertyDeviceIsAlive), recorder.queue, recorder.block);
    ASSERT_TRUE(graph->removeSink("dock"));
    EXPECT_TRUE(recorder.saw(ca::kAudioDevicePropertyDeviceIsAlive));
    EXPECT_TRUE(eventually([&] { return deviceWithUID(*hw, "dock") == 0; }));
    EXPECT_EQ(read<std::string>(*hw, dock, addr(ca::kAudioDevicePropertyDeviceUID)), std::nullopt);
}

TEST_F(PipeWireHardwareTest, AProcessAppearsWithItsStreamAndGoesWithIt)
{
    hw->addPropertyListener(ca::kAudioObjectSystemObject, addr(ca::kAudioHardwarePropertyProcessObjectList),
        recorder.queue, recorder.block);
    const auto tone = graph->playTone("org.example.Appear", "Appear", 500, 0.2, "headphones");
    ca::AudioObjectID process = 0;
    ASSERT_TRUE(eventually([&] { return (process = processWithBundle(*hw, "org.example.Appear")) != 0; }));
    EXPECT_TRUE(recorder.saw(ca::kAudioHardwarePropertyProcessObjectList));
    EXPECT_EQ(read<std::int32_t>(*hw, process, addr(ca::kAudioProcessPropertyPID)), tone->pid());
    EXPECT_TRUE(eventually([&] {
        return read<std::uint32_t>(*hw, process, addr(ca::kAudioProcessPropertyIsRunningOutput)) == 1u;
    }));
    EXPECT_EQ(read<std::uint32_t>(*hw, process, addr(ca::kAudioProcessPropertyIsRunningInput)), 0u);
    EXPECT_TRUE(eventually([&] {
        return read<std::vector<ca::AudioObjectID>>(*hw, process,
                   addr(ca::kAudioProcessPropertyDevices, ca::kAudioObjectPropertyScopeOutput))
            == std::vector<ca::AudioObjectID>{deviceWithUID(*hw, "headphones")};
    }));
    // The same in the interface's words.
    const auto processes = hw->processes();
    ASSERT_TRUE(processes);
    EXPECT_NE(std::find(processes->begin(), processes->end(), process), processes->end());
    EXPECT_EQ(hw->processPID(process), tone->pid());
    EXPECT_EQ(hw->processBundleID(process), "org.example.Appear");
    EXPECT_EQ(hw->processPlaying(process), true);
    EXPECT_EQ(hw->processRecording(process), false);
    EXPECT_EQ(hw->processFollowsDefaultOutput(process), false);
    EXPECT_EQ(hw->processOutputMovedAway(process), false);
    EXPECT_EQ(hw->processOutputDevices(process), std::vector<ca::AudioObjectID>{deviceWithUID(*hw, "headphones")});
    const auto apps = hw->runningApplications();
    EXPECT_TRUE(std::any_of(apps.begin(), apps.end(), [&](const ca::RunningApplication& app) {
        return app.processIdentifier == tone->pid() && app.bundleIdentifier == "org.example.Appear"
            && app.localizedName == "Appear";
    }));
    tone->stop();
    EXPECT_TRUE(eventually([&] { return hw->processPID(process) == std::nullopt; }));
    EXPECT_TRUE(eventually([&] { return processWithBundle(*hw, "org.example.Appear") == 0; }));
}

// What a stream says of its process counts for nothing: the daemon saw which
// process connected. Streams naming process 0, another user's process, or
// another application's are each their own process's.
TEST_F(PipeWireHardwareTest, AStreamIsTheProcessTheDaemonSawNotTheOneItNames)
{
    const auto victim = graph->playTone("org.example.Victim", "Victim", 500, 0.1, "headphones");
    ca::AudioObjectID victimProcess = 0;
    ASSERT_TRUE(eventually([&] { return (victimProcess = processWithBundle(*hw, "org.example.Victim")) != 0; }));
    const std::pair<const char*, std::string> liars[] = {
        {"org.example.Zero", "0"}, {"org.example.Foreign", "1"}, {"org.example.Impostor", std::to_string(victim->pid())}};
    std::vector<std::unique_ptr<PrivatePipeWire::Process>> running;
    for (const auto& [app, claim] : liars)
        running.push_back(std::make_unique<PrivatePipeWire::Process>(
            std::vector<std::string>{TONE_CLIENT_PATH, "--app-id", app, "--process-id", claim, "--target", "headphones"},
            graph->environment(), "/dev/null"));
    for (std::size_t i = 0; i < running.size(); ++i) {
        ca::AudioObjectID process = 0;
        EXPECT_TRUE(eventually([&] { return (process = processWithBundle(*hw, liars[i].first)) != 0; }))
            << liars[i].first;
        EXPECT_NE(process, victimProcess) << liars[i].first;
        EXPECT_EQ(read<std::int32_t>(*hw, process, addr(ca::kAudioProcessPropertyPID)), running[i]->pid()) << liars[i].first;
    }
    EXPECT_EQ(read<std::string>(*hw, victimProcess, addr(ca::kAudioProcessPropertyBundleID)), "org.example.Victim");
    EXPECT_EQ(read<std::int32_t>(*hw, victimProcess, addr(ca::kAudioProcessPropertyPID)), victim->pid());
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
        const auto list = read<std::vector<ca::AudioObjectID>>(*hw, ca::kAudioObjectSystemObject,
            addr(ca::kAudioHardwarePropertyProcessObjectList));
        for (const auto process : list.value_or(std::vector<ca::AudioObjectID>{}))
            if (read<std::int32_t>(*hw, process, addr(ca::kAudioProcessPropertyPID)) == pid)
                return read<std::string>(*hw, process, addr(ca::kAudioProcessPropertyBundleID)).value_or("");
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
    ca::AudioObjectID device = 0;
    ASSERT_TRUE(eventually([&] { return (device = deviceWithUID(*hw, name)) != 0; }));
    EXPECT_EQ(hw->setProperty(ca::kAudioObjectSystemObject, addr(ca::kAudioHardwarePropertyDefaultOutputDevice),
                  ca::PropertyValue(device)),
        ca::kAudioHardwareIllegalOperationError);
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
        ca::AudioObjectID device = 0;
        EXPECT_TRUE(eventually([&] {
            device = deviceWithUID(*hw, name);
            return device != 0
                && read<ca::StreamConfiguration>(*hw, device,
                       addr(ca::kAudioDevicePropertyStreamConfiguration, ca::kAudioObjectPropertyScopeOutput))
                == ca::StreamConfiguration{{6}};
        })) << width;
        EXPECT_TRUE(eventually([&] { return logged(std::string("element size ") + width); })) << width;
        EXPECT_EQ(read<float>(*hw, device, addr(ca::kAudioDevicePropertyVolumeScalar, ca::kAudioObjectPropertyScopeOutput)),
            std::nullopt)
            << width;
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
    const auto devices = read<std::vector<ca::AudioObjectID>>(*hw, ca::kAudioObjectSystemObject,
        addr(ca::kAudioHardwarePropertyDevices));
    for (const auto device : devices.value_or(std::vector<ca::AudioObjectID>{}))
        EXPECT_NE(read<std::string>(*hw, device, addr(ca::kAudioObjectPropertyName)), "Nameless");
    for (const char* name : {"wide", "slow"}) graph->removeSink(name);
}

TEST_F(PipeWireHardwareTest, EachLiveProcessOfThisUserAnswersForItself)
{
    EXPECT_EQ(hw->responsiblePID(::getpid()), ::getpid());
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    for (const std::int32_t unknown : {0, -4, static_cast<std::int32_t>(gone)}) EXPECT_EQ(hw->responsiblePID(unknown), -1);
}

TEST_F(PipeWireHardwareTest, VolumeAndMuteAreWrittenToTheNodeAndReadBack)
{
    const auto headphones = deviceWithUID(*hw, "headphones");
    const auto volume = addr(ca::kAudioDevicePropertyVolumeScalar, ca::kAudioObjectPropertyScopeOutput, 0);
    const auto mute = addr(ca::kAudioDevicePropertyMute, ca::kAudioObjectPropertyScopeOutput);
    ASSERT_TRUE(eventually([&] { return read<float>(*hw, headphones, volume).has_value(); }));
    bool settable = false;
    EXPECT_EQ(hw->isPropertySettable(headphones, volume, settable), ca::kAudioHardwareNoError);
    EXPECT_TRUE(settable);

    hw->addPropertyListener(headphones, volume, recorder.queue, recorder.block);
    ASSERT_EQ(hw->setProperty(headphones, volume, ca::PropertyValue(0.5f)), ca::kAudioHardwareNoError);
    EXPECT_TRUE(eventually([&] { return read<float>(*hw, headphones, volume) == 0.5f; }));
    EXPECT_TRUE(recorder.saw(ca::kAudioDevicePropertyVolumeScalar));
    ASSERT_EQ(hw->setProperty(headphones, addr(ca::kAudioDevicePropertyVolumeScalar, ca::kAudioObjectPropertyScopeOutput, 2),
                  ca::PropertyValue(0.25f)),
        ca::kAudioHardwareNoError);
    EXPECT_TRUE(eventually([&] {
        return read<float>(*hw, headphones, addr(ca::kAudioDevicePropertyVolumeScalar, ca::kAudioObjectPropertyScopeOutput, 2))
            == 0.25f;
    }));
    EXPECT_EQ(read<float>(*hw, headphones, addr(ca::kAudioDevicePropertyVolumeScalar, ca::kAudioObjectPropertyScopeOutput, 1)), 0.5f);
    EXPECT_EQ(hw->setProperty(headphones, volume, ca::PropertyValue(std::nanf(""))), ca::kAudioHardwareIllegalOperationError);
    EXPECT_EQ(hw->setProperty(headphones, volume, ca::PropertyValue(std::string("loud"))), ca::kAudioHardwareBadPropertySizeError);
    EXPECT_EQ(read<float>(*hw, headphones, addr(ca::kAudioDevicePropertyVolumeScalar, ca::kAudioObjectPropertyScopeOutput, 9)),
        std::nullopt);

    ASSERT_EQ(hw->setProperty(headphones, mute, ca::PropertyValue(std::uint32_t{1})), ca::kAudioHardwareNoError);
    EXPECT_TRUE(eventually([&] { return read<std::uint32_t>(*hw, headphones, mute) == 1u; }));
    hw->setProperty(headphones, mute, ca::PropertyValue(std::uint32_t{0}));
    hw->setProperty(headphones, volume, ca::PropertyValue(1.0f));
    EXPECT_TRUE(eventually([&] { return read<float>(*hw, headphones, volume) == 1.0f; }));
}

TEST_F(PipeWireHardwareTest, AnOutputGroupIsASinkEveryonePlaysToThatPlaysToEachMember)
{
    ca::AggregateDeviceDescription group;
    group.uid = "tolvan.group.test";
    group.name = "Tolvan Group — Both";
    group.subdevices = {{"speakers", false}, {"headphones", true}};
    ca::AudioObjectID device = 0;
    ASSERT_EQ(hw->createAggregateDevice(group, device), ca::kAudioHardwareNoError);
    EXPECT_EQ(deviceWithUID(*hw, "tolvan.group.test"), device);
    EXPECT_EQ(read<std::uint32_t>(*hw, device, addr(ca::kAudioDevicePropertyTransportType)), ca::kAudioDeviceTransportTypeAggregate);
    // Another client of the graph sees it and plays to it.
    auto other = pw::PipeWireHardware::connect({});
    ASSERT_TRUE(eventually([&] { return deviceWithUID(*other, "tolvan.group.test") != 0; }));
    PipeWireMonitor speakers("speakers");
    PipeWireMonitor headphones("headphones");
    const auto tone = graph->playTone("org.example.Group", "Group", 600, 0.3, "tolvan.group.test");
    EXPECT_TRUE(eventually([&] { return speakers.level(600, 0.1) > 0.25; }));
    EXPECT_TRUE(eventually([&] { return headphones.level(600, 0.1) > 0.25; }));
    EXPECT_EQ(hw->destroyAggregateDevice(device), ca::kAudioHardwareNoError);
    EXPECT_TRUE(eventually([&] { return deviceWithUID(*hw, "tolvan.group.test") == 0; }));
}

// The service reads several properties of every process each time it looks;
// the process table (a system call and a path or more each) is asked once
// per process while its streams are in the graph, never on a read, and not
// again when the graph changes around it.
class ProcessTableTest : public BackendTest {
protected:
    void configure(pw::PipeWireHardware::Options& options) override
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
        const auto list = read<std::vector<ca::AudioObjectID>>(*hw, ca::kAudioObjectSystemObject,
            addr(ca::kAudioHardwarePropertyProcessObjectList));
        for (const auto process : list.value_or(std::vector<ca::AudioObjectID>{})) {
            for (const auto selector : {ca::kAudioProcessPropertyIsRunningOutput, ca::kAudioProcessPropertyIsRunningInput,
                     ca::kAudioProcessPropertyOutputMovedAway, ca::kAudioProcessPropertyFollowsDefaultOutput})
                read<std::uint32_t>(*hw, process, addr(selector));
            read<std::vector<ca::AudioObjectID>>(*hw, process,
                addr(ca::kAudioProcessPropertyDevices, ca::kAudioObjectPropertyScopeOutput));
            if (const auto pid = read<std::int32_t>(*hw, process, addr(ca::kAudioProcessPropertyPID)))
                hw->responsiblePID(*pid);
            if (auto bundle = read<std::string>(*hw, process, addr(ca::kAudioProcessPropertyBundleID)))
                bundles.insert(std::move(*bundle));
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
    ASSERT_TRUE(eventually([&] { return listed({"pacat"}) && hw->runningApplications().size() >= applications + 3; }));
    for (int look = 0; look < 20; ++look) lookAtEveryProcess();
    EXPECT_EQ(asked, 2 + 2 + 1);
}

// A tap worker's backend (see Options::workerScope) reads only what its
// tap needs of the graph: the devices and its application's streams, never
// the other applications' streams, their clients, ports, links and
// metadata, so what it holds stays the same however many others play.
class WorkerViewTest : public BackendTest {
protected:
    explicit WorkerViewTest(ca::AudioHardware::WorkerScope scope = {mineTap, mine}) : scope_(std::move(scope)) {}

    void configure(pw::PipeWireHardware::Options& options) override
    {
        // A worker: the service keeps the holds.
        options.holdsTappedStreams = false;
        options.workerScope = scope_;
    }

    // Whether `bundleID` plays to the headphones, as `backend` sees it.
    static bool playsToHeadphones(ca::AudioHardware& backend, const std::string& bundleID)
    {
        const auto process = processWithBundle(backend, bundleID);
        return process != 0
            && backend.processOutputDevices(process)
            == std::vector<ca::AudioObjectID>{deviceWithUID(backend, "headphones")};
    }

    static constexpr const char* mine = "org.example.Mine";
    static constexpr const char* mineTap = "Tolvan org.example.Mine";

private:
    ca::AudioHardware::WorkerScope scope_;
};

// A spare: nothing to look at but the devices until it is given its application.
class SpareViewTest : public WorkerViewTest {
protected:
    SpareViewTest() : WorkerViewTest({}) {}
};

TEST_F(WorkerViewTest, OtherApplicationsStreamsAreNeverMirrored)
{
    const auto own = graph->playTone(mine, "Mine", 440, 0.05, "headphones");
    ASSERT_TRUE(eventually([&] { return playsToHeadphones(*hw, mine); }));
    const std::size_t alone = hw->mirroredObjects();

    constexpr int others = 6;
    std::vector<std::unique_ptr<PrivatePipeWire::Process>> tones;
    for (int i = 0; i < others; ++i)
        tones.push_back(graph->playTone("org.example.Other" + std::to_string(i), "Other", 300 + 20 * i, 0.02, "headphones"));
    // A backend that reads the whole graph sees each of them play.
    const auto whole = pw::PipeWireHardware::connect({});
    ASSERT_NE(whole, nullptr);
    ASSERT_TRUE(eventually([&] {
        for (int i = 0; i < others; ++i)
            if (!playsToHeadphones(*whole, "org.example.Other" + std::to_string(i))) return false;
        return true;
    }));

    EXPECT_EQ(hw->mirroredObjects(), alone) << "the worker's mirror grew with the other applications";
    const auto apps = hw->runningApplications();
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps.front().bundleIdentifier, mine);
    EXPECT_TRUE(playsToHeadphones(*hw, mine));
}

TEST_F(SpareViewTest, ReadsItsApplicationOnceGivenIt)
{
    const auto own = graph->playTone(mine, "Mine", 440, 0.05, "headphones");
    const auto whole = pw::PipeWireHardware::connect({});
    ASSERT_NE(whole, nullptr);
    ASSERT_TRUE(eventually([&] { return playsToHeadphones(*whole, mine); }));
    const std::size_t waiting = hw->mirroredObjects();
    EXPECT_TRUE(hw->runningApplications().empty());
    EXPECT_NE(deviceWithUID(*hw, "headphones"), 0u);

    // Read by the time it returns, as a connection made now would have.
    hw->workAs("Tolvan tap worker for org.example.Mine", {mineTap, mine});
    EXPECT_TRUE(playsToHeadphones(*hw, mine));
    EXPECT_GT(hw->mirroredObjects(), waiting);
}

} // namespace
} // namespace pipewire_test
