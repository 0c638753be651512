// How the runtime follows the system's default output and device changes
// on a simulated machine.

#include "RuntimeFixture.hpp"

#include "TolvanService/TolvanDeviceManager.hpp"

#include "Platform/CoreAudio/AudioHardware.hpp"
#include "Platform/CoreAudio/LocalHardware.hpp"
#include "Platform/CoreAudio/World.hpp"

#include <chrono>
#include <thread>

namespace tolvan::test {
namespace {

namespace ca = platform::coreaudio;

class DeviceChangeTest : public RuntimeTest {
public:
    static constexpr const char* speakers = "BuiltInSpeakerDevice";

    DeviceChangeTest()
    {
        world = std::make_shared<ca::World>(ca::World::ClockMode::manual, 48000, 512);
        world->addDefaultHardware();
        previous_ = ca::AudioHardware::setCurrent(std::make_shared<ca::LocalHardware>(world));
        devices = {speakers, "usb"};
        defaultOutput = speakers;
    }
    ~DeviceChangeTest() override
    {
        if (runtime) {
            drain();
            runtime.reset();
        }
        ca::AudioHardware::setCurrent(previous_);
    }

    ca::AudioObjectID addOutput(const std::string& uid, std::uint32_t transport = ca::kAudioDeviceTransportTypeUSB)
    {
        ca::DeviceSpec spec;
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

    std::shared_ptr<ca::World> world;

private:
    std::shared_ptr<ca::AudioHardware> previous_;
};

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

TEST_F(DeviceChangeTest, onlyTheNewestChangeSettles)
{
    addOutput("usb");
    addOutput("dock");
    devices = {speakers, "usb", "dock"};
    startWithTwoTappedApps();

    onQueue([&] { runtime->handleConfirmedDefaultOutput("usb"); });
    time.advance(0.3, *runtime);
    defaultOutput = "dock";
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
    writeConfig(config);
    start();
    warmUp();

    const auto id = addOutput("buds", ca::kAudioDeviceTransportTypeBluetooth);
    onQueue([&] { runtime->handleDevicesChanged(); });
    EXPECT_TRUE(log.contains("tolvan: recalled bluetooth profile for Buds"));
    EXPECT_TRUE(log.contains("tolvan: alert-sound device returned; re-pinned buds"));
    const auto volume = runtime->devices().volume(id);
    ASSERT_TRUE(volume.has_value());
    EXPECT_NEAR(*volume, 0.4, 1e-6);
    EXPECT_EQ(runtime->devices().systemSoundEffectsDevice(), std::optional<ca::AudioObjectID>(id));

    // Already connected: a second notification recalls nothing.
    onQueue([&] { runtime->handleDevicesChanged(); });
    EXPECT_EQ(log.count("tolvan: recalled bluetooth profile for Buds"), 1u);
}

TEST_F(DeviceChangeTest, theSystemsDefaultOutputChangeReachesTheRuntimeThroughItsListeners)
{
    addOutput("usb");
    auto env = environment();
    env.installDeviceListeners = true;
    taps->clock = [this] { return time.now; };
    runtime = TolvanRuntime::make(store, taps, env);
    drain();

    world->setDefaultDevice(ca::World::DefaultRole::output, "usb");
    for (int i = 0; i < 200 && runtime->lastHandledDefaultOutputUID() != "usb"; ++i) {
        drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(runtime->lastHandledDefaultOutputUID(), "usb");
    EXPECT_EQ(runtime->engine().currentDefaultOutputUID(), "usb");
}

} // namespace
} // namespace tolvan::test
