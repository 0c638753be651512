#include "AudioQueries/AudioQueries.hpp"

#include "SimulatedWorld.hpp"

#include "Simulated/AudioHost/PropertyHardware.hpp"
#include "Simulated/AudioHost/PropertyTranslation.hpp"

#include <gtest/gtest.h>

namespace tolvan {
namespace {

using test::SimulatedWorld;
namespace audio = platform::audio;
using Provider = AudioQueries;

class AudioQueriesTest : public SimulatedWorld {
protected:
    AudioQueries queries() const { return AudioQueries(hardware, hardware); }

    audio::AudioObjectID addHelper(std::int32_t responsible, bool playing = true, bool capturing = false)
    {
        audio::ProcessSpec spec;
        spec.responsiblePID = responsible;
        spec.signal = audio::ProcessSignal::sine(300, 0.1);
        spec.runningOutput = playing;
        spec.runningInput = capturing;
        return world->addProcess(spec);
    }
};

TEST_F(AudioQueriesTest, ProcessListCarriesPIDsAndOwnBundleIdentifiers)
{
    const auto app = addApplication("com.example.player");
    const auto main = addTone("com.example.player", 440, 0.2, {}, app);
    const auto helper = addHelper(app);
    const auto processes = queries().readAudioProcesses();
    ASSERT_TRUE(processes);
    ASSERT_EQ(processes->size(), 2u);
    EXPECT_EQ((*processes)[0], (Provider::AudioProcess{main, app, "com.example.player"}));
    EXPECT_EQ((*processes)[1].object, helper);
    EXPECT_GT((*processes)[1].pid, 0);
    EXPECT_EQ((*processes)[1].bundleID, std::nullopt);
}

TEST_F(AudioQueriesTest, OneUnreadablePIDFailsTheWholeList)
{
    addTone("com.example.other", 440, 0.2);
    const auto broken = addTone("com.example.player", 660, 0.2);
    world->setProcessPIDUnreadable(broken, true);
    EXPECT_FALSE(queries().readAudioProcesses());
    EXPECT_FALSE(queries().audioSnapshot());

    const auto lonely = queries().processGroup("com.example.player");
    EXPECT_TRUE(lonely.objects.empty());
    EXPECT_EQ(lonely.identity.ownerPID, std::nullopt);

    const auto running = addApplication("com.example.player");
    const auto withOwner = queries().processGroup("com.example.player");
    EXPECT_TRUE(withOwner.objects.empty());
    EXPECT_TRUE(withOwner.pids.empty());
    EXPECT_EQ(withOwner.identity.ownerPID, running);
}

TEST_F(AudioQueriesTest, GroupOfAnApplicationThatIsNotRunningIsOwnedByItsProcess)
{
    const auto object = addTone("com.example.daemon", 440, 0.2);
    const auto group = queries().processGroup("com.example.daemon");
    ASSERT_EQ(group.objects, std::vector<audio::AudioObjectID>{object});
    EXPECT_EQ(group.identity.ownerPID, *group.pids.begin());
}

TEST_F(AudioQueriesTest, HelperBelongsToTheApplicationResponsibleForIt)
{
    const auto app = addApplication("com.example.browser");
    const auto main = addTone("com.example.browser", 440, 0.2, {}, app);
    const auto helper = addHelper(app, /*playing=*/true);
    const auto idle = addHelper(app, /*playing=*/false);
    addTone("com.example.other", 660, 0.2);

    const auto group = queries().processGroup("com.example.browser");
    EXPECT_EQ(group.objects, (std::vector<audio::AudioObjectID>{main, helper, idle}));
    EXPECT_EQ(group.identity.ownerPID, app);
    EXPECT_EQ(group.identity.activeObjects, (std::set<std::uint32_t>{main, helper}));
    EXPECT_EQ(group.identity.outputDevices, std::set<std::uint32_t>{world->deviceID(speakers)});

    const auto snapshot = queries().audioSnapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->ownersByObject.at(helper), "com.example.browser");
    EXPECT_EQ(snapshot->groups.at("com.example.browser").objects, (std::set<std::uint32_t>{main, helper, idle}));
    EXPECT_EQ(snapshot->groups.at("com.example.browser").activeObjects, (std::set<std::uint32_t>{main, helper}));
    EXPECT_EQ(snapshot->groups.at("com.example.browser").ownerPID, app);
    for (const auto& p : snapshot->processes) EXPECT_FALSE(p.bundleID.empty()) << "helpers are never listed";
    EXPECT_EQ(snapshot->processes.size(), 2u);

    EXPECT_EQ(queries().ownerBundleID(helper), "com.example.browser");
    EXPECT_EQ(queries().bundleID(helper), std::nullopt);
}

TEST_F(AudioQueriesTest, SnapshotJoinsPlayingAndCapturingOfOneOwner)
{
    const auto app = addApplication("com.example.call");
    addTone("com.example.call", 440, 0.2, {}, app);
    const auto capturing = addHelper(app, /*playing=*/false, /*capturing=*/true);
    addHelper(app, /*playing=*/false);
    const auto snapshot = queries().audioSnapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->resolved.at("com.example.call"), (Provider::AudioSnapshot::Activity{true, true, true}));
    EXPECT_EQ(snapshot->ownersByObject.at(capturing), "com.example.call");
}

TEST_F(AudioQueriesTest, OwnerOfAProcessObject)
{
    const auto own = addTone("com.example.tool", 440, 0.2);
    EXPECT_EQ(queries().ownerBundleID(own), "com.example.tool");
    world->setProcessPIDUnreadable(own, true);
    EXPECT_EQ(queries().ownerBundleID(own), std::nullopt);
    EXPECT_EQ(queries().ownerBundleID(9999), std::nullopt);
}

TEST_F(AudioQueriesTest, DevicesByUID)
{
    const auto usb = addDevice("usb-dac");
    EXPECT_TRUE(queries().deviceExists("usb-dac"));
    EXPECT_FALSE(queries().deviceExists("gone"));
    EXPECT_FALSE(queries().deviceExists(""));
    EXPECT_EQ(queries().deviceID("usb-dac"), usb);
    EXPECT_EQ(queries().deviceID(""), std::nullopt);
    EXPECT_EQ(queries().deviceID("gone"), std::nullopt);
    EXPECT_EQ(queries().defaultOutputUID(), speakers);
    world->removeDevice(speakers);
    world->removeDevice("usb-dac");
    EXPECT_EQ(queries().defaultOutputUID(), std::nullopt);
}

TEST_F(AudioQueriesTest, ChannelLayoutsAndOutputDevices)
{
    const auto surround = addDevice("surround", audio::kAudioDeviceTransportTypeUSB, 6, 2);
    EXPECT_EQ(queries().streamChannelCounts(surround, audio::AudioHardware::Direction::output), std::vector<std::int64_t>{6});
    EXPECT_EQ(queries().streamChannelCounts(surround, audio::AudioHardware::Direction::input), std::vector<std::int64_t>{2});
    EXPECT_TRUE(queries().streamChannelCounts(12345, audio::AudioHardware::Direction::output).empty());

    const auto player = addTone("com.example.player", 440, 0.2, {"surround"});
    EXPECT_EQ(queries().processOutputDevices(player), std::vector<audio::AudioObjectID>{surround});
    EXPECT_TRUE(queries().processOutputDevices(12345).empty());
}

struct FrameSizeCase {
    double minimum;
    double maximum;
    std::int64_t expected;
};

class PreferredFrameSize : public AudioQueriesTest, public ::testing::WithParamInterface<FrameSizeCase> {};

TEST_P(PreferredFrameSize, Is128WithinTheDevicesRange)
{
    audio::DeviceSpec spec;
    spec.uid = "dev";
    spec.bufferFrameSizeRange = {GetParam().minimum, GetParam().maximum};
    const auto device = world->addDevice(spec);
    EXPECT_EQ(audio::translation::preferredBufferFrames(*audio::currentPropertyHardware(), device, 128), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Ranges, PreferredFrameSize,
    ::testing::Values(FrameSizeCase{256, 4096, 256}, FrameSizeCase{14, 64, 64}, FrameSizeCase{15, 4096, 128},
        FrameSizeCase{0, 0, 128}, FrameSizeCase{14.2, 64.9, 64}, FrameSizeCase{200.5, 200.7, 128}));

TEST_F(AudioQueriesTest, PreferredFrameSizeOfAnUnreadableDeviceIs128)
{
    EXPECT_EQ(audio::translation::preferredBufferFrames(*audio::currentPropertyHardware(), 12345, 128), 128);
}

struct TransportCase {
    std::uint32_t transport;
    bool preserves;
};

class TransportBuffer : public AudioQueriesTest, public ::testing::WithParamInterface<TransportCase> {};

TEST_P(TransportBuffer, WirelessAggregateAndVirtualOutputsKeepTheirBufferSize)
{
    const auto device = addDevice("dev", GetParam().transport);
    EXPECT_EQ(queries().preservesTransportBuffer(device), GetParam().preserves);
}

INSTANTIATE_TEST_SUITE_P(Transports, TransportBuffer,
    ::testing::Values(TransportCase{audio::kAudioDeviceTransportTypeAirPlay, true},
        TransportCase{audio::kAudioDeviceTransportTypeBluetoothLE, true},
        TransportCase{audio::kAudioDeviceTransportTypeBluetooth, true},
        TransportCase{audio::kAudioDeviceTransportTypeAutoAggregate, true},
        TransportCase{audio::kAudioDeviceTransportTypeAggregate, true},
        TransportCase{audio::kAudioDeviceTransportTypeVirtual, true},
        TransportCase{audio::kAudioDeviceTransportTypeBuiltIn, false},
        TransportCase{audio::kAudioDeviceTransportTypeUSB, false}, TransportCase{0, false}));

TEST_F(AudioQueriesTest, UnknownTransportKeepsTheBufferSize)
{
    EXPECT_TRUE(queries().preservesTransportBuffer(12345));
}

TEST_F(AudioQueriesTest, BufferFrameSizeWrites)
{
    const auto device = world->deviceID(speakers);
    EXPECT_TRUE(audio::translation::setBufferFrames(*audio::currentPropertyHardware(), 128, device));
    std::uint32_t frames = 0;
    audio::AudioObjectGetPropertyData(device, {audio::kAudioDevicePropertyBufferFrameSize}, frames);
    EXPECT_EQ(frames, 128u);
    EXPECT_FALSE(audio::translation::setBufferFrames(*audio::currentPropertyHardware(), 0, device)) << "1 frame is below the range";
    EXPECT_FALSE(audio::translation::setBufferFrames(*audio::currentPropertyHardware(), 8192, device));
    EXPECT_FALSE(audio::translation::setBufferFrames(*audio::currentPropertyHardware(), 128, 12345));
}

TEST_F(AudioQueriesTest, EmptyStreamUsageIsNotWritten)
{
    EXPECT_FALSE(audio::translation::setInputStreamUsage(*audio::currentPropertyHardware(), {}, audio::AudioDeviceIOProcID{1}, world->deviceID(speakers)));
}

} // namespace
} // namespace tolvan
