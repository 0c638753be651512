// How the runtime follows the system's default output and device changes
// on a simulated machine: the workers it moves or makes again, the format
// changes it refreshes for, and outputs that come and return.

#include "DeviceChangeFixture.hpp"

#include "TolvanService/TolvanDeviceManager.hpp"
#include "AudioQueries/AudioQueries.hpp"

#include "TolvanCore/AudioOnset.hpp"

#include "TestSupport/Eventually.hpp"

#include <algorithm>
#include <mutex>

namespace tolvan::test {
namespace {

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
    EXPECT_EQ(runtime->engine().snapshot().defaultOutputUID, "usb");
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
    EXPECT_EQ(runtime->engine().snapshot().defaultOutputUID, "usb");
}

TEST_F(DeviceChangeTest, aNewlyConnectedOutputIsFollowedUnlessTheSourceLockHoldsIt)
{
    for (const bool locked : {true, false}) {
        TolvanConfig config;
        config.locks.source = locked;
        writeConfig(config);
        start();
        warmUp();
        onQueue([&] { runtime->hardwareCache().refreshIfNeeded(true); });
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
        EXPECT_EQ(runtime->engine().snapshot().defaultOutputUID == uid, !locked);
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
        onQueue([&] { runtime->hardwareCache().refreshIfNeeded(true); });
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
        EXPECT_EQ(runtime->engine().snapshot().defaultOutputUID, uid);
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

} // namespace
} // namespace tolvan::test
