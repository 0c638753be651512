// How the runtime follows the system's default output and device changes
// on a simulated machine.

#include "RuntimeFixture.hpp"

#include "TolvanService/TolvanDeviceManager.hpp"
#include "AudioQueries/AudioQueries.hpp"

#include "TolvanCore/AudioOnset.hpp"
#include "TolvanCore/MIDIMapping.hpp"
#include "TolvanCore/TolvanReply.hpp"

#include "Platform/MIDI/MIDISystem.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include "Simulated/AudioHost/PropertyHardware.hpp"
#include "Simulated/AudioHost/LocalHardware.hpp"
#include "Simulated/AudioHost/World.hpp"

#include "TestSupport/Eventually.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace tolvan::test {
namespace {

namespace audio = platform::audio;

class DeviceChangeTest : public RuntimeTest {
public:
    static constexpr const char* speakers = "BuiltInSpeakerDevice";

    DeviceChangeTest()
    {
        world = std::make_shared<audio::World>(audio::World::ClockMode::manual, 48000, 512);
        world->addDefaultHardware();
        const auto machine = std::make_shared<audio::LocalHardware>(world);
        hardware = machine;
        workspace = machine;
        previous_ = audio::setCurrentPropertyHardware(machine);
        devices = {speakers, "usb"};
        defaultOutput = speakers;
    }
    ~DeviceChangeTest() override
    {
        if (runtime) {
            drain();
            runtime.reset();
        }
        audio::setCurrentPropertyHardware(previous_);
    }

    audio::AudioObjectID addOutput(const std::string& uid, std::uint32_t transport = audio::kAudioDeviceTransportTypeUSB)
    {
        audio::DeviceSpec spec;
        spec.uid = uid;
        spec.name = uid + " name";
        spec.transport = transport;
        spec.outputChannels = 2;
        return world->addDevice(spec);
    }

    // Two tapped applications whose workers play to the built-in speakers.
    void startWithTwoTappedApps(TolvanConfig config = {})
    {
        AppAudioState routed = engagedApp(editor);
        routed.redirectUID = "usb";
        config.apps = {engagedApp(player), routed};
        writeConfig(config);
        start();
        warmUp();
        discover({{player, {true, false}}, {editor, {true, false}}});
        taps->facts[player] = {true, speakers, speakers, time.now, time.now, time.now};
        taps->facts[editor] = {true, speakers, "usb", time.now, time.now, time.now};
        ASSERT_EQ(taps->createdCount(player), 1u);
        ASSERT_EQ(taps->createdCount(editor), 1u);
    }

    std::size_t linesStarting(const std::string& prefix) const
    {
        std::size_t n = 0;
        for (const auto& line : log.messages())
            if (line.rfind(prefix, 0) == 0) ++n;
        return n;
    }

    bool tapped(const std::string& id) const { return runtime->engine().hasTap(id); }

    std::shared_ptr<audio::World> world;

private:
    std::shared_ptr<audio::PropertyHardware> previous_;
};

TEST_F(DeviceChangeTest, startingNeverSwitchesTheDefaultOutputToAStoredPreferredOne)
{
    addOutput("usb");
    TolvanConfig config;
    config.devices.emplace_back("usb", "", "", 100.0, false, false, true, 0, std::nullopt, 0, std::nullopt);
    writeConfig(config);
    start();
    drain();
    EXPECT_EQ(AudioQueries(hardware, workspace).defaultOutputUID(), std::optional<std::string>(speakers));
    EXPECT_EQ(runtime->devices().sessionOutputUID, std::optional<std::string>(speakers));
}

TEST_F(DeviceChangeTest, aRepeatedNotificationForTheHandledOutputDoesNothing)
{
    startWithTwoTappedApps();
    onQueue([&] { runtime->handleConfirmedDefaultOutput(speakers); });
    onQueue([&] { runtime->handleConfirmedDefaultOutput(""); });
    EXPECT_EQ(linesStarting("tolvan: confirmed system output "), 1u); // the one at start
    EXPECT_EQ(time.pendingCount(), 0u);
}

TEST_F(DeviceChangeTest, aNewDefaultOutputMovesTheWorkersThatFollowIt)
{
    addOutput("usb");
    startWithTwoTappedApps();
    defaultOutput = "usb";
    onQueue([&] { runtime->handleConfirmedDefaultOutput("usb"); });
    drain();
    EXPECT_TRUE(log.contains(std::string("tolvan: confirmed system output ") + speakers + " -> usb"));
    EXPECT_EQ(runtime->engine().currentDefaultOutputUID(), "usb");
    EXPECT_EQ(runtime->devices().sessionOutputUID, std::optional<std::string>("usb"));
    EXPECT_EQ(runtime->lastHandledDefaultOutputUID(), "usb");
    EXPECT_EQ(taps->createdCount(player), 2u); // its source is the old default
    EXPECT_EQ(taps->createdCount(editor), 2u); // same: every worker taps the default
}

// A new default output (neither device's) makes the worker that plays to
// the default output again, and the one put on the usb device only where a
// tap hears its application as it plays to the default output: elsewhere
// it is kept, under the new default output, and no route check takes it
// for one left on the old one.
struct DefaultChangeCase {
    const char* name;
    bool tapsHearTheirApplicationsWhereverTheyPlay;
    std::size_t editorWorkers;
};

class DefaultOutputChangeTest : public DeviceChangeTest, public ::testing::WithParamInterface<DefaultChangeCase> {};

TEST_P(DefaultOutputChangeTest, makesAgainOnlyTheWorkersItChanges)
{
    const auto& c = GetParam();
    addOutput("usb");
    addOutput("dock");
    devices = {speakers, "usb", "dock"};
    taps->tapsHearTheirApplicationsWhereverTheyPlay = c.tapsHearTheirApplicationsWhereverTheyPlay;
    startWithTwoTappedApps();
    {
        const std::lock_guard guard(sleepLock); // the runtime's threads read it
        defaultOutput = "dock";
    }
    onQueue([&] { runtime->handleConfirmedDefaultOutput("dock"); });
    drain();
    EXPECT_EQ(taps->createdCount(player), 2u);
    EXPECT_EQ(taps->createdCount(editor), c.editorWorkers);
    if (c.editorWorkers == 1) {
        EXPECT_EQ(taps->sourceDevice(editor), "dock");
        EXPECT_FALSE(runtime->routeNeedsRefresh(editor, false));
    }
}

INSTANTIATE_TEST_SUITE_P(Taps, DefaultOutputChangeTest,
    ::testing::Values(DefaultChangeCase{"ofTheDefaultOutputsStream", false, 2},
        DefaultChangeCase{"ofTheApplicationWhereverItPlays", true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceChangeTest, onlyTheNewestChangeSettles)
{
    addOutput("usb");
    addOutput("dock");
    devices = {speakers, "usb", "dock"};
    startWithTwoTappedApps();

    onQueue([&] { runtime->handleConfirmedDefaultOutput("usb"); });
    time.advance(0.3, *runtime);
    {
        const std::lock_guard guard(sleepLock); // the runtime's threads read it
        defaultOutput = "dock";
    }
    onQueue([&] { runtime->handleConfirmedDefaultOutput("dock"); });
    drain();
    // The workers stay on their old devices (the fake rebuilds change no facts).
    time.advance(1.0, *runtime);
    drain();
    EXPECT_EQ(linesStarting("tolvan: settling late default-route helpers onto "), 1u);
    EXPECT_TRUE(log.contains("tolvan: settling late default-route helpers onto dock"));
}

TEST_F(DeviceChangeTest, aWorkerThatFollowedTheNewDefaultIsNotSettledAgain)
{
    addOutput("usb");
    startWithTwoTappedApps();
    defaultOutput = "usb";
    onQueue([&] { runtime->handleConfirmedDefaultOutput("usb"); });
    drain();
    taps->facts[player] = {true, "usb", "usb", time.now, time.now, time.now};
    taps->facts[editor] = {true, "usb", "usb", time.now, time.now, time.now};
    time.advance(0.75, *runtime);
    drain();
    EXPECT_EQ(linesStarting("tolvan: settling late default-route helpers onto "), 0u);
}

TEST_F(DeviceChangeTest, aFormatChangeForcesRefreshesOfTheAppsOnThatOutput)
{
    addOutput("usb");
    startWithTwoTappedApps();
    const int resetsBefore = taps->backoffResets;
    world->setDeviceSampleRate("usb", 44100);
    onQueue([&] { runtime->handleDevicesChanged(); });
    drain();
    EXPECT_TRUE(log.contains("tolvan: output format/topology changed; refreshing 1 affected tap(s)"));
    EXPECT_EQ(taps->createdCount(editor), 2u); // forced, although its route is in place
    EXPECT_EQ(taps->createdCount(player), 1u);
    EXPECT_EQ(taps->backoffResets - resetsBefore, 1);
}

TEST_F(DeviceChangeTest, aFormatChangeOfTheDefaultOutputRefreshesEveryTappedApp)
{
    addOutput("usb");
    startWithTwoTappedApps();
    world->setDeviceSampleRate(speakers, 44100);
    onQueue([&] { runtime->handleDevicesChanged(); });
    drain();
    EXPECT_TRUE(log.contains("tolvan: output format/topology changed; refreshing 2 affected tap(s)"));
}

TEST_F(DeviceChangeTest, aGroupMembersFormatChangeRefreshesAppsOnTheGroup)
{
    addOutput("usb");
    addOutput("dock");
    TolvanConfig config;
    config.groups = {OutputGroup{"g1", "Both", "tv", {OutputGroupMember("dock", 1.0, false)}}};
    startWithTwoTappedApps(config);
    taps->facts[editor].targetDeviceUID = OutputGroup::aggregateDeviceUID("g1");
    world->setDeviceSampleRate("dock", 44100);
    onQueue([&] { runtime->handleDevicesChanged(); });
    drain();
    EXPECT_EQ(taps->createdCount(editor), 2u);
    EXPECT_EQ(taps->createdCount(player), 1u);
}

TEST_F(DeviceChangeTest, aReturningHeadsetGetsItsSavedVolumeAndTheAlertDeviceIsRepinned)
{
    TolvanConfig config;
    config.bluetooth = {BluetoothDeviceMemory{"buds", "Buds", 0.4, std::nullopt, 100.0, false, 0}};
    config.systemRows.soundEffectsDeviceUID = "buds";
    config.locks.source = true; // no automatic switch to the headset follows
    writeConfig(config);
    start();
    warmUp();

    const auto id = addOutput("buds", audio::kAudioDeviceTransportTypeBluetooth);
    onQueue([&] { runtime->handleDevicesChanged(); });
    EXPECT_TRUE(log.contains("tolvan: recalled bluetooth profile for Buds"));
    EXPECT_TRUE(log.contains("tolvan: alert-sound device returned; re-pinned buds"));
    const auto volume = runtime->devices().volume(id);
    ASSERT_TRUE(volume.has_value());
    EXPECT_NEAR(*volume, 0.4, 1e-6);
    EXPECT_EQ(runtime->devices().systemSoundEffectsDevice(), std::optional<audio::AudioObjectID>(id));

    // Already connected: a second notification recalls nothing.
    onQueue([&] { runtime->handleDevicesChanged(); });
    EXPECT_EQ(log.count("tolvan: recalled bluetooth profile for Buds"), 1u);
}

TEST_F(DeviceChangeTest, theSystemsDefaultOutputChangeReachesTheRuntimeThroughItsListeners)
{
    addOutput("usb");
    auto env = environment();
    env.installDeviceListeners = true;
    taps->clock = [this] { return time.current(); };
    runtime = TolvanRuntime::make(store, taps, env);
    drain();

    world->setDefaultDevice(audio::World::DefaultRole::output, "usb");
    // Kept by the runtime's queue, so read there.
    const auto lastHandled = [&] {
        std::string uid;
        onQueue([&] { uid = runtime->lastHandledDefaultOutputUID(); });
        return uid;
    };
    EXPECT_TRUE(eventually([&] {
        drain();
        return lastHandled() == "usb";
    }));
    EXPECT_EQ(lastHandled(), "usb");
    EXPECT_EQ(runtime->engine().currentDefaultOutputUID(), "usb");
}

// ---- The hardware snapshot and device use

class HardwareSnapshotTest : public DeviceChangeTest {
public:
    std::int64_t useCount(const std::string& uid) const
    {
        const auto held = runtime->engine().config();
        for (const auto& d : held->devices)
            if (d.id == uid) return d.useCount;
        return 0;
    }
    void refresh(bool force)
    {
        onQueue([&] { runtime->refreshHardwareSnapshotIfNeeded(force); });
        drain();
    }
};

TEST_F(HardwareSnapshotTest, capturesTheDefaultsAndEveryDevice)
{
    addOutput("usb");
    start();
    const auto snapshot = runtime->captureHardwareSnapshot();
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->defaultOutputUID, speakers);
    EXPECT_EQ(snapshot->defaultInputUID, "BuiltInMicrophoneDevice");
    EXPECT_EQ(snapshot->sampleRate, 48000.0);
    EXPECT_FALSE(snapshot->outputMuted);
    EXPECT_TRUE(snapshot->deviceUIDs.contains("usb"));
    EXPECT_TRUE(snapshot->deviceUIDs.contains(speakers));
    EXPECT_FALSE(snapshot->devices.empty());
}

TEST_F(HardwareSnapshotTest, aMachineWithoutDevicesGivesAnEmptyPicture)
{
    world = std::make_shared<audio::World>(audio::World::ClockMode::manual, 48000, 512);
    const auto machine = std::make_shared<audio::LocalHardware>(world);
    hardware = machine;
    workspace = machine;
    audio::setCurrentPropertyHardware(machine);
    start();
    const auto snapshot = runtime->captureHardwareSnapshot();
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->defaultOutputUID, "");
    EXPECT_EQ(snapshot->sampleRate, 48000.0);
    EXPECT_FALSE(snapshot->outputHardwareVolume.has_value());
    EXPECT_TRUE(snapshot->devices.empty());
    EXPECT_TRUE(snapshot->deviceUIDs.empty());
}

TEST_F(HardwareSnapshotTest, polledRefreshesCaptureAtMostOncePerSecond)
{
    addOutput("usb");
    start();
    refresh(false); // counts the speakers' first use, which asks for another read
    refresh(false);
    ASSERT_EQ(runtime->hardwareSnapshot().defaultOutputUID, speakers);

    world->setDefaultDevice(audio::World::DefaultRole::output, "usb");
    time.advance(0.6, *runtime);
    refresh(false);
    EXPECT_EQ(runtime->hardwareSnapshot().defaultOutputUID, speakers); // cached
    refresh(true);
    EXPECT_EQ(runtime->hardwareSnapshot().defaultOutputUID, "usb");
}

TEST_F(HardwareSnapshotTest, aReturnWithin30SecondsIsNotCountedAgain)
{
    addOutput("usb");
    start();
    refresh(true);
    EXPECT_EQ(useCount(speakers), 1); // never counted before
    world->setDefaultDevice(audio::World::DefaultRole::output, "usb");
    time.advance(5, *runtime);
    refresh(true);
    world->setDefaultDevice(audio::World::DefaultRole::output, speakers);
    time.advance(5, *runtime);
    refresh(true);
    EXPECT_EQ(useCount("usb"), 1);
    EXPECT_EQ(useCount(speakers), 1);

    const TolvanConfig saved = savedConfig();
    const auto usb = std::find_if(saved.devices.begin(), saved.devices.end(),
                                  [](const DeviceSettings& d) { return d.id == "usb"; });
    ASSERT_NE(usb, saved.devices.end());
    EXPECT_EQ(usb->useCount, 1);
    EXPECT_EQ(usb->maxVolumePercent, 100.0);
    EXPECT_EQ(usb->lastUsedAt, std::optional<double>(time.now - 5));
}

TEST_F(HardwareSnapshotTest, aRestartDoesNotCountAnAlreadyCountedDevice)
{
    TolvanConfig config;
    config.devices = {DeviceSettings(speakers, "", "", 100.0, false, false, true, std::nullopt, std::nullopt, 3,
                                     1.0)};
    writeConfig(config);
    start();
    refresh(true);
    EXPECT_EQ(useCount(speakers), 3);
}

TEST_F(HardwareSnapshotTest, aFailedReadIsRetriedNoSoonerThanHalfASecond)
{
    start();
    onQueue([&] { runtime->applyHardwareSnapshot(std::nullopt); });
    world->setDefaultDevice(audio::World::DefaultRole::output, speakers);
    time.advance(0.3, *runtime);
    refresh(false);
    EXPECT_EQ(runtime->hardwareSnapshot().defaultOutputUID, "");
    time.advance(0.3, *runtime);
    refresh(false);
    EXPECT_EQ(runtime->hardwareSnapshot().defaultOutputUID, speakers);
}

// ---- Output selection

class OutputSelectionTest : public DeviceChangeTest {
public:
    void SetUp() override
    {
        audio::DeviceSpec combo;
        combo.uid = "combo";
        combo.name = "Combo Interface";
        combo.transport = audio::kAudioDeviceTransportTypeUSB;
        combo.outputChannels = 2;
        combo.inputChannels = 2;
        world->addDevice(combo);
        addOutput("usb");
        devices = {speakers, "usb", "combo"};
        writeConfig(TolvanConfig{});
        start();
        onQueue([&] { runtime->refreshHardwareSnapshotIfNeeded(true); });
        drain();
        ASSERT_FALSE(runtime->hardwareSnapshot().devices.empty());
    }
    // Starts a selection; its reply lands in the returned slot.
    std::shared_ptr<std::optional<TolvanReply>> select(const std::string& uid, bool remember)
    {
        auto slot = std::make_shared<std::optional<TolvanReply>>();
        onQueue([&] {
            runtime->selectOutputAsync(uid, remember, [slot, lock = replyLock](const TolvanReply& r) {
                const std::lock_guard guard(*lock);
                *slot = r;
            });
        });
        return slot;
    }
    // The switch is verified on the device manager's own queue in real time;
    // the reply comes from whichever queue finishes it, so it is read under
    // the lock it was written under. Once seen, it no longer changes.
    void waitFor(const std::shared_ptr<std::optional<TolvanReply>>& slot)
    {
        const auto arrived = [&] {
            const std::lock_guard guard(*replyLock);
            return slot->has_value();
        };
        eventually([&] {
            drain();
            return arrived();
        });
        drain();
    }
    const std::shared_ptr<std::mutex> replyLock = std::make_shared<std::mutex>();

    std::optional<std::int64_t> rank(const std::string& uid) const
    {
        for (const auto& d : savedConfig().devices)
            if (d.id == uid) return d.preferredRank;
        return std::nullopt;
    }
};

TEST_F(OutputSelectionTest, aVerifiedSelectionIsHandledRememberedAndAnswered)
{
    runtime->statusBuilder = [] { return std::optional<TolvanStatus>(TolvanStatus{}); };
    const auto reply = select("usb", true);
    waitFor(reply);
    ASSERT_TRUE(reply->has_value());
    EXPECT_TRUE((*reply)->ok) << (*reply)->message;
    EXPECT_EQ((*reply)->message, "");
    EXPECT_TRUE((*reply)->status.has_value());
    EXPECT_EQ(runtime->engine().currentDefaultOutputUID(), "usb");
    EXPECT_EQ(runtime->hardwareSnapshot().defaultOutputUID, "usb");
    EXPECT_EQ(rank("usb"), std::optional<std::int64_t>(0));
    EXPECT_FALSE(runtime->manualOutputIntentPending());
}

TEST_F(OutputSelectionTest, anUnremeberedSelectionChangesNoPreference)
{
    const auto reply = select("usb", false);
    waitFor(reply);
    ASSERT_TRUE(reply->has_value());
    EXPECT_TRUE((*reply)->ok);
    EXPECT_EQ(rank("usb"), std::nullopt);
}

TEST_F(OutputSelectionTest, aNewerSelectionSupersedesTheOlderOne)
{
    const auto first = select("usb", true);
    const auto second = select("combo", true);
    waitFor(second);
    waitFor(first);
    ASSERT_TRUE(first->has_value());
    EXPECT_FALSE((*first)->ok);
    EXPECT_EQ((*first)->message, "superseded by a newer output selection");
    EXPECT_FALSE((*first)->status.has_value());
    ASSERT_TRUE(second->has_value());
    EXPECT_TRUE((*second)->ok);
    EXPECT_EQ(runtime->engine().currentDefaultOutputUID(), "combo");
}

TEST_F(OutputSelectionTest, anUnknownOrHiddenDeviceIsRefusedAtOnce)
{
    onQueue([&] {
        runtime->engine().mutateConfig([](TolvanConfig& c) {
            c.devices = {DeviceSettings("usb", "", "", 100.0, false, true, true, std::nullopt, std::nullopt, 0,
                                        std::nullopt)};
        });
    });
    for (const char* uid : {"nowhere", "usb"}) {
        const auto reply = select(uid, true);
        ASSERT_TRUE(reply->has_value()) << uid; // answered before the call returned
        EXPECT_FALSE((*reply)->ok);
        EXPECT_EQ((*reply)->message, std::string("no available output device matching ") + uid);
    }
    EXPECT_EQ(runtime->engine().currentDefaultOutputUID(), speakers);
}

TEST_F(OutputSelectionTest, namesTheSystemRoutesThatUseADevice)
{
    world->setDefaultDevice(audio::World::DefaultRole::output, "combo");
    world->setDefaultDevice(audio::World::DefaultRole::input, "combo");
    world->setDefaultDevice(audio::World::DefaultRole::systemOutput, "combo");
    std::vector<std::string> names;
    std::string message;
    onQueue([&] {
        names = runtime->currentSystemRouteNames("combo");
        message = runtime->removalBlockedMessage("combo");
    });
    EXPECT_EQ(names, (std::vector<std::string>{"system output", "system input", "alert sounds"}));
    EXPECT_EQ(message, "Choose another system output, system input, alert sounds device first, then remove this "
                       "device from Tolvan.");
    onQueue([&] { names = runtime->currentSystemRouteNames("usb"); });
    EXPECT_TRUE(names.empty());
}

TEST_F(DeviceChangeTest, aNewlyConnectedOutputIsFollowedUnlessTheSourceLockHoldsIt)
{
    for (const bool locked : {true, false}) {
        TolvanConfig config;
        config.locks.source = locked;
        writeConfig(config);
        start();
        warmUp();
        onQueue([&] { runtime->refreshHardwareSnapshotIfNeeded(true); });
        drain();
        const std::string uid = locked ? "held-output" : "new-output";
        addOutput(uid);
        devices.push_back(uid);
        onQueue([&] { runtime->handleDevicesChanged(); });
        const std::string line = "tolvan: automatically switched output to reconnected device " + uid;
        // A locked device is given a while to be switched to, and must not be.
        eventually([&] {
            drain();
            return log.contains(line);
        }, locked ? 0.3 : 3.0);
        EXPECT_EQ(log.contains(line), !locked);
        EXPECT_EQ(runtime->engine().currentDefaultOutputUID() == uid, !locked);
        drain();
        runtime.reset();
    }
}

// Headphones plugged in again after the system was told to use them: the
// session manager makes them the default output again as they appear, and
// that news reaches the runtime before their appearance or after it. Either
// way the runtime follows them and the trail of onsets says the output
// moved there.
TEST_F(DeviceChangeTest, headphonesTheSystemAlreadyMovedToAsTheyReappearAreAnOutputMove)
{
    struct Case {
        const char* uid;
        bool defaultMovesFirst;
    };
    for (const Case& order : {Case{"usb-headphones", false}, Case{"usb-headphones-2", true}}) {
        SCOPED_TRACE(order.defaultMovesFirst ? "the default moves first" : "the device appears first");
        start();
        warmUp();
        onQueue([&] { runtime->refreshHardwareSnapshotIfNeeded(true); });
        drain();
        const std::string uid = order.uid;
        addOutput(uid);
        devices.push_back(uid);
        if (order.defaultMovesFirst) {
            // The device manager tells the new default output before the device change.
            world->setDefaultDevice(audio::World::DefaultRole::output, uid);
            onQueue([&] { runtime->handleConfirmedDefaultOutput(uid); });
        }
        onQueue([&] { runtime->handleDevicesChanged(); });
        const std::string line = "tolvan: automatically switched output to reconnected device " + uid;
        EXPECT_TRUE(eventually([&] {
            drain();
            return log.contains(line);
        }, 3.0));
        EXPECT_EQ(runtime->engine().currentDefaultOutputUID(), uid);
        std::vector<AudioOnset> trail;
        onQueue([&] { trail = runtime->currentAudioOnsets(); });
        EXPECT_TRUE(std::any_of(trail.begin(), trail.end(), [&](const AudioOnset& onset) {
            return onset.kind == AudioOnset::Kind::output && onset.id == "output:" + uid;
        }));
        drain();
        runtime.reset();
        world->removeDevice(uid);
        world->setDefaultDevice(audio::World::DefaultRole::output, speakers);
        devices.pop_back();
    }
}

// ---- System observers

TEST_F(DeviceChangeTest, sleepReleasesTapsAndWakeRebuildsThem)
{
    auto env = environment();
    env.observeSystem = true;
    TolvanConfig config;
    config.apps = {engagedApp(player)};
    writeConfig(config);
    taps->clock = [this] { return time.current(); };
    runtime = TolvanRuntime::make(store, taps, env);
    warmUp();
    discover({{player, {true, false}}});
    ASSERT_TRUE(tapped(player));

    world->sleep();
    EXPECT_TRUE(eventually([&] {
        drain();
        return !tapped(player);
    }, 3.0));

    world->wake();
    eventually([&] { return time.pendingCount() != 0; }, 3.0);
    time.advance(0.25, *runtime);
    drain();
    EXPECT_TRUE(tapped(player));
    EXPECT_TRUE(log.contains("tolvan: rebuilt engaged taps after wake"));
}

TEST_F(DeviceChangeTest, aProcessThatStartsPlayingIsEligibleBeforeTheNextRead)
{
    start();
    warmUp();
    audio::ProcessSpec spec;
    spec.bundleID = player;
    const auto object = world->addProcess(spec);
    world->setProcessRunningOutput(object, false);
    TolvanRuntime::AudioDiscovery read;
    read.resolved = {{player, {false, false}}};
    read.ownersByObject = {{object, player}};
    onQueue([&] { runtime->recordAudioDiscovery(read); });
    ASSERT_FALSE(runtime->outputEligible().contains(player));

    world->setProcessRunningOutput(object, true);
    EXPECT_TRUE(eventually([&] {
        drain();
        bool eligible = false;
        onQueue([&] { eligible = runtime->outputEligible().contains(player); });
        return eligible;
    }));
}

// ---- Microphones

class MicrophoneTest : public DeviceChangeTest {
public:
    static constexpr const char* builtInMic = "BuiltInMicrophoneDevice";

    audio::AudioObjectID addInput(const std::string& uid, std::uint32_t transport, std::uint32_t outputs = 0)
    {
        audio::DeviceSpec spec;
        spec.uid = uid;
        spec.name = uid + " name";
        spec.transport = transport;
        spec.inputChannels = 1;
        spec.outputChannels = outputs;
        return world->addDevice(spec);
    }
    std::string defaultInput() const
    {
        const auto id = runtime->devices().defaultDevice(true);
        if (!id) return {};
        return runtime->devices().readUID(*id).value_or("");
    }
    static TolvanConfig outputOnlyHeadset()
    {
        TolvanConfig config;
        config.bluetooth = {BluetoothDeviceMemory{"headset", "Headset", std::nullopt, std::nullopt, 100.0, true, 0}};
        return config;
    }
};

TEST_F(MicrophoneTest, anOutputOnlyHeadsetDoesNotStayTheSystemMicrophone)
{
    addInput("headset", audio::kAudioDeviceTransportTypeBluetooth, 2);
    world->setDefaultDevice(audio::World::DefaultRole::input, "headset");
    writeConfig(outputOnlyHeadset());
    start();
    EXPECT_EQ(defaultInput(), builtInMic);
    EXPECT_TRUE(log.contains(std::string("tolvan: output-only headset input moved to ") + builtInMic));
}

TEST_F(MicrophoneTest, withOnlyHiddenReplacementsTheHeadsetStays)
{
    addInput("headset", audio::kAudioDeviceTransportTypeBluetooth, 2);
    world->setDefaultDevice(audio::World::DefaultRole::input, "headset");
    TolvanConfig config = outputOnlyHeadset();
    config.devices = {DeviceSettings(builtInMic, "", "", 100.0, false, true, true, std::nullopt, std::nullopt, 0,
                                     std::nullopt)};
    writeConfig(config);
    start();
    EXPECT_EQ(defaultInput(), "headset");
}

struct MicCase {
    const char* name;
    std::vector<std::string> preferred;
    bool stageMode;
    std::string expected;
};

class MicFollowTest : public MicrophoneTest, public ::testing::WithParamInterface<MicCase> {};

TEST_P(MicFollowTest, theSystemMicrophoneFollowsThePreferredOrBestInput)
{
    const auto& c = GetParam();
    addInput("usb-mic", audio::kAudioDeviceTransportTypeUSB);
    addInput("loopback", audio::kAudioDeviceTransportTypeVirtual);
    TolvanConfig config;
    config.smart.micFollow = true;
    config.smart.preferredMicUIDs = c.preferred;
    config.stageModePersisted = c.stageMode;
    writeConfig(config);
    start();
    warmUp();
    onQueue([&] { runtime->smartTick(); });
    EXPECT_EQ(defaultInput(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, MicFollowTest,
    ::testing::Values(MicCase{"builtInBeforeUSB", {}, false, MicrophoneTest::builtInMic},
                      MicCase{"preferredUSB", {"usb-mic"}, false, "usb-mic"},
                      MicCase{"preferredVirtual", {"loopback"}, false, "loopback"},
                      MicCase{"stageModeLeavesItAlone", {"usb-mic"}, true, MicrophoneTest::builtInMic}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Smart candidates

TEST_F(DeviceChangeTest, smartFeaturesActOnAudioAppsStoredAppsAndAppsWithADockPresence)
{
    auto env = environment();
    env.isSmartCandidate = nullptr; // the service's own rule
    TolvanConfig config;
    config.apps = {engagedApp("com.example.stored")};
    config.hiddenAppIDs = {"com.example.hidden"};
    writeConfig(config);
    runtime = TolvanRuntime::make(store, taps, env);
    const auto addApp = [&](const std::string& id, audio::ApplicationActivationPolicy policy) {
        audio::ApplicationSpec spec;
        spec.bundleID = id;
        spec.name = id;
        spec.policy = policy;
        world->addApplication(spec);
    };
    addApp("com.example.regular", audio::ApplicationActivationPolicy::regular);
    addApp("com.example.agent", audio::ApplicationActivationPolicy::accessory);
    addApp("com.example.hidden", audio::ApplicationActivationPolicy::regular);
    // The rule takes the running applications from the last audio read.
    runtime->onSerialQueue([&] { runtime->audioDiscovery().record(runtime->audioDiscovery().probe()); });

    EXPECT_TRUE(runtime->isSmartCandidate("com.example.stored"));
    EXPECT_TRUE(runtime->isSmartCandidate("com.example.regular"));
    EXPECT_FALSE(runtime->isSmartCandidate("com.example.agent"));
    EXPECT_FALSE(runtime->isSmartCandidate("com.example.hidden"));
    EXPECT_FALSE(runtime->isSmartCandidate("com.example.notrunning"));
    EXPECT_FALSE(runtime->isSmartCandidate(*TolvanTapSafety::blockedBundleIDs().begin()));
}

TEST_F(DeviceChangeTest, followMeSeesTheApplicationTheUserBringsToFront)
{
    auto env = environment();
    env.observeSystem = true;
    TolvanConfig config;
    config.smart.followMe = true;
    writeConfig(config);
    taps->clock = [this] { return time.current(); };
    runtime = TolvanRuntime::make(store, taps, env);
    warmUp();
    // The tracker starts observing on the main queue: an application
    // brought to front before then is taken at the next smart tick, not
    // at once.
    runtime->environment().mainQueue->sync([] {});
    audio::ApplicationSpec spec;
    spec.bundleID = "com.example.front";
    spec.name = "Front";
    world->activateApplication(world->addApplication(spec));
    // The activation reaches the tracker on the main queue, whose nudge
    // asks for a tick 60 ms later on the test's clock.
    const std::string line = "tolvan: follow-me sees frontmost com.example.front";
    EXPECT_TRUE(eventually([&] {
        if (log.contains(line)) return true;
        time.advance(0.1, *runtime);
        drain();
        return log.contains(line);
    }, 20.0));
}

TEST_F(DeviceChangeTest, savedMIDIMappingsReachTheTriggerTheServiceSets)
{
    namespace midi = platform::midi;
    auto system = std::make_shared<midi::MIDISystem>();
    const auto previous = midi::MIDISystem::setCurrent(system);
    const auto controller = system->addSource("Controller");
    writeConfig(TolvanConfig{});
    store->saveMIDIMappings({MIDIMapping("fader", 0, 7, MIDIMapping::OutputVolume{})});

    auto env = environment();
    env.observeSystem = true;
    env.mainQueue = std::make_shared<platform::dispatch::SerialQueue>("test.main");
    runtime = TolvanRuntime::make(store, taps, env);
    ASSERT_EQ(runtime->midiMappings().size(), 1u);
    std::mutex lock;
    std::vector<std::pair<std::string, double>> seen;
    runtime->setMIDITrigger([&](const MIDIMapping& mapping, double value) {
        const std::lock_guard guard(lock);
        seen.emplace_back(mapping.id, value);
    });

    // Control change 7 on channel 1 with the value 127.
    const std::uint32_t word = (0x2u << 28) | (0xBu << 20) | (7u << 8) | 127u;
    system->send(controller, midi::MIDIEventList().add(0, {word}));
    system->waitUntilIdle();
    env.mainQueue->sync([] {});
    {
        const std::lock_guard guard(lock);
        EXPECT_EQ(seen, (std::vector<std::pair<std::string, double>>{{"fader", 1.0}}));
    }
    drain();
    runtime.reset();
    system->waitUntilIdle();
    env.mainQueue->sync([] {});
    midi::MIDISystem::setCurrent(previous);
}

} // namespace
} // namespace tolvan::test
