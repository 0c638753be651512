// The devices the runtime sees and chooses on a simulated machine: its
// snapshot of the hardware and the devices' use, the output a client
// selects, and the system's microphone.

#include "DeviceChangeFixture.hpp"

#include "TolvanService/TolvanDeviceManager.hpp"

#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include "TestSupport/Eventually.hpp"

#include <algorithm>
#include <mutex>

namespace tolvan::test {
namespace {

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
        onQueue([&] { runtime->hardwareCache().refreshIfNeeded(force); });
        drain();
    }
};

TEST_F(HardwareSnapshotTest, capturesTheDefaultsAndEveryDevice)
{
    addOutput("usb");
    start();
    const auto snapshot = runtime->hardwareCache().capture();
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
    const auto snapshot = runtime->hardwareCache().capture();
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
    ASSERT_EQ(runtime->hardwareCache().snapshot().defaultOutputUID, speakers);

    world->setDefaultDevice(audio::World::DefaultRole::output, "usb");
    time.advance(0.6, *runtime);
    refresh(false);
    EXPECT_EQ(runtime->hardwareCache().snapshot().defaultOutputUID, speakers); // cached
    refresh(true);
    EXPECT_EQ(runtime->hardwareCache().snapshot().defaultOutputUID, "usb");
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
    onQueue([&] { runtime->hardwareCache().apply(std::nullopt); });
    world->setDefaultDevice(audio::World::DefaultRole::output, speakers);
    time.advance(0.3, *runtime);
    refresh(false);
    EXPECT_EQ(runtime->hardwareCache().snapshot().defaultOutputUID, "");
    time.advance(0.3, *runtime);
    refresh(false);
    EXPECT_EQ(runtime->hardwareCache().snapshot().defaultOutputUID, speakers);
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
        onQueue([&] { runtime->hardwareCache().refreshIfNeeded(true); });
        drain();
        ASSERT_FALSE(runtime->hardwareCache().snapshot().devices.empty());
    }
    // Starts a selection; its reply lands in the returned slot.
    std::shared_ptr<std::optional<TolvanReply>> select(const std::string& uid, bool remember)
    {
        auto slot = std::make_shared<std::optional<TolvanReply>>();
        onQueue([&] {
            runtime->outputSelection().selectOutputAsync(uid, remember, [slot, lock = replyLock](const TolvanReply& r) {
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
    EXPECT_EQ(runtime->engine().snapshot().defaultOutputUID, "usb");
    EXPECT_EQ(runtime->hardwareCache().snapshot().defaultOutputUID, "usb");
    EXPECT_EQ(rank("usb"), std::optional<std::int64_t>(0));
    EXPECT_FALSE(runtime->outputSelection().manualOutputIntentPending());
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
    EXPECT_EQ(runtime->engine().snapshot().defaultOutputUID, "combo");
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
    EXPECT_EQ(runtime->engine().snapshot().defaultOutputUID, speakers);
}

TEST_F(OutputSelectionTest, namesTheSystemRoutesThatUseADevice)
{
    world->setDefaultDevice(audio::World::DefaultRole::output, "combo");
    world->setDefaultDevice(audio::World::DefaultRole::input, "combo");
    world->setDefaultDevice(audio::World::DefaultRole::systemOutput, "combo");
    std::vector<std::string> names;
    std::string message;
    onQueue([&] {
        names = runtime->outputSelection().currentSystemRouteNames("combo");
        message = runtime->outputSelection().removalBlockedMessage("combo");
    });
    EXPECT_EQ(names, (std::vector<std::string>{"system output", "system input", "alert sounds"}));
    EXPECT_EQ(message, "Choose another system output, system input, alert sounds device first, then remove this "
                       "device from Tolvan.");
    onQueue([&] { names = runtime->outputSelection().currentSystemRouteNames("usb"); });
    EXPECT_TRUE(names.empty());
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

} // namespace
} // namespace tolvan::test
