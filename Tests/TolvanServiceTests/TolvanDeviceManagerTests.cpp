// The device manager's reading and writing of device properties, its output
// topology and its listeners, against the simulated machine.

#include "DeviceWorld.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace tolvan::test {
namespace {

using Transport = DeviceLiveStatus::Transport;
using DeviceProperties = DeviceWorld;

// ---- device list and properties ---------------------------------------------------

TEST_F(DeviceProperties, ListsDevicesAndFindsThemByUID)
{
    const auto usb = addDevice("usb-dac");
    const auto ids = manager->readDeviceIDs();
    ASSERT_TRUE(ids.has_value());
    EXPECT_EQ(*ids, (std::vector<audio::AudioObjectID>{id(speakers), id(microphone), usb}));

    EXPECT_EQ(manager->deviceID("usb-dac"), usb);
    EXPECT_EQ(manager->deviceID("no-such-device"), std::nullopt);
    EXPECT_EQ(manager->name(usb), "usb-dac name");
    EXPECT_EQ(manager->readUID(usb), "usb-dac");
    EXPECT_EQ(manager->name(12345), std::nullopt);
}

TEST_F(DeviceProperties, UnreadableDeviceListCountsAsNoDevices)
{
    hardware->failReads(audio::kAudioObjectSystemObject, audio::kAudioHardwarePropertyDevices);
    EXPECT_EQ(manager->readDeviceIDs(), std::nullopt);
    EXPECT_EQ(manager->deviceID(speakers), std::nullopt);
    EXPECT_TRUE(manager->outputTopology().empty());
}

TEST_F(DeviceProperties, CountsChannelsPerDirection)
{
    const auto headset = addDevice("headset", audio::kAudioDeviceTransportTypeUSB, 2, 1);
    EXPECT_EQ(manager->channelCount(headset, false), 2);
    EXPECT_EQ(manager->channelCount(headset, true), 1);
    EXPECT_EQ(manager->channelCount(id(microphone), false), 0);
    EXPECT_EQ(manager->channelCount(999, false), 0);
}

TEST_F(DeviceProperties, RelatedDevicesByUID)
{
    // The related list names the device itself as well as its partners.
    EXPECT_EQ(manager->relatedUIDs(id(speakers)), (std::set<std::string>{speakers, microphone}));
    EXPECT_TRUE(manager->relatedUIDs(999).empty());
}

TEST_F(DeviceProperties, DefaultDevicesAndNoneWhenThereIsNoDevice)
{
    EXPECT_EQ(manager->defaultDevice(false), id(speakers));
    EXPECT_EQ(manager->defaultDevice(true), id(microphone));
    EXPECT_EQ(manager->systemSoundEffectsDevice(), id(speakers));

    world->removeDevice(speakers);
    EXPECT_EQ(manager->defaultDevice(false), std::nullopt);
    EXPECT_EQ(manager->systemSoundEffectsDevice(), std::nullopt);
}

struct TransportCase {
    std::uint32_t code;
    Transport expected;
};

class TransportCodes : public DeviceWorld, public ::testing::WithParamInterface<TransportCase> {};

TEST_P(TransportCodes, MapToTransport)
{
    const auto device = addDevice("device", GetParam().code);
    EXPECT_EQ(manager->transport(device), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(DeviceProperties, TransportCodes,
    ::testing::Values(TransportCase{audio::kAudioDeviceTransportTypeBuiltIn, Transport::builtin},
        TransportCase{audio::kAudioDeviceTransportTypeUSB, Transport::usb},
        TransportCase{audio::kAudioDeviceTransportTypeBluetooth, Transport::bluetooth},
        TransportCase{audio::kAudioDeviceTransportTypeBluetoothLE, Transport::bluetooth},
        TransportCase{audio::kAudioDeviceTransportTypeAirPlay, Transport::airplay},
        TransportCase{audio::kAudioDeviceTransportTypeAggregate, Transport::aggregate},
        TransportCase{audio::kAudioDeviceTransportTypeAutoAggregate, Transport::aggregate},
        TransportCase{audio::kAudioDeviceTransportTypeVirtual, Transport::virtual_},
        TransportCase{audio::fourCC("pci "), Transport::other}, TransportCase{0, Transport::other}));

TEST_F(DeviceProperties, UnreadableTransportIsOther)
{
    const auto device = addDevice("usb");
    hardware->failReads(device, audio::kAudioDevicePropertyTransportType);
    EXPECT_EQ(manager->transport(device), Transport::other);
}

// ---- volume ---------------------------------------------------------------------------

TEST_F(DeviceProperties, VolumeIsTheMeanOfEveryVolumeElement)
{
    auto s = spec("interface");
    s.volumeControl = audio::VolumeControl::mainAndChannels;
    const auto device = world->addDevice(s);
    ASSERT_TRUE(setElementVolume(device, 0, 0.9f));
    ASSERT_TRUE(setElementVolume(device, 1, 0.3f));
    ASSERT_TRUE(setElementVolume(device, 2, 0.6f));
    EXPECT_NEAR(*manager->volume(device), 0.6, 1e-6);
}

TEST_F(DeviceProperties, VolumeOnChannelsOnlyIsReadAsTheirMeanAndWrittenToBoth)
{
    auto s = spec("stereo");
    s.volumeControl = audio::VolumeControl::channels;
    const auto device = world->addDevice(s);
    ASSERT_TRUE(setElementVolume(device, 1, 0.2f));
    ASSERT_TRUE(setElementVolume(device, 2, 0.6f));
    EXPECT_NEAR(*manager->volume(device), 0.4, 1e-6);

    EXPECT_TRUE(manager->setVolume(device, 0.7));
    EXPECT_FLOAT_EQ(*elementVolume(device, 1), 0.7f);
    EXPECT_FLOAT_EQ(*elementVolume(device, 2), 0.7f);
}

TEST_F(DeviceProperties, VirtualMainVolumeIsUsedWhenThereIsNoScalar)
{
    auto s = spec("virtual-main");
    s.volumeControl = audio::VolumeControl::virtualMain;
    s.volume = 0.25f;
    const auto device = world->addDevice(s);
    EXPECT_NEAR(*manager->volume(device), 0.25, 1e-6);
    EXPECT_TRUE(manager->setVolume(device, 0.5));
    EXPECT_NEAR(*manager->volume(device), 0.5, 1e-6);
}

TEST_F(DeviceProperties, DeviceWithoutVolumeControlHasNoVolumeAndRefusesWrites)
{
    auto s = spec("fixed");
    s.volumeControl = audio::VolumeControl::none;
    const auto device = world->addDevice(s);
    EXPECT_EQ(manager->volume(device), std::nullopt);
    EXPECT_FALSE(manager->setVolume(device, 0.5));
}

struct VolumeWriteCase {
    const char* name;
    double requested;
    std::optional<double> maxVolumePercent;
    float written;
};

class VolumeWrites : public DeviceWorld, public ::testing::WithParamInterface<VolumeWriteCase> {};

TEST_P(VolumeWrites, AreClampedAndCapped)
{
    const auto& c = GetParam();
    const auto device = addDevice("usb");
    if (c.maxVolumePercent) {
        auto settings = settingsFor("usb");
        settings.maxVolumePercent = *c.maxVolumePercent;
        manager->updateSettingsOnly({settings});
    }
    EXPECT_TRUE(manager->setVolume(device, c.requested));
    EXPECT_FLOAT_EQ(*elementVolume(device, 0), c.written);
    EXPECT_FLOAT_EQ(*elementVolume(device, 1), c.written);
}

INSTANTIATE_TEST_SUITE_P(DeviceProperties, VolumeWrites,
    ::testing::Values(VolumeWriteCase{"plain", 0.3, std::nullopt, 0.3f},
        VolumeWriteCase{"aboveFullScale", 1.7, std::nullopt, 1.0f},
        VolumeWriteCase{"aboveFullScaleCapped", 1.7, 80.0, 0.8f},
        VolumeWriteCase{"belowCap", 0.5, 80.0, 0.5f},
        VolumeWriteCase{"negative", -0.5, std::nullopt, 0.0f},
        VolumeWriteCase{"notANumber", std::numeric_limits<double>::quiet_NaN(), 80.0, 0.0f},
        VolumeWriteCase{"infinite", std::numeric_limits<double>::infinity(), 50.0, 0.5f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceProperties, VolumeWriteFailsWhenEveryElementRefuses)
{
    const auto device = addDevice("usb");
    setFaults([](auto& f) { f.refusedWrites.push_back({audio::kAudioDevicePropertyVolumeScalar, "usb"}); });
    EXPECT_FALSE(manager->setVolume(device, 0.5));
}

TEST_F(DeviceProperties, MuteAndSampleRateWrites)
{
    const auto device = addDevice("usb");
    EXPECT_TRUE(manager->setMuted(device, true));
    EXPECT_EQ(muted(device), true);
    EXPECT_TRUE(manager->setMuted(device, false));
    EXPECT_EQ(muted(device), false);

    EXPECT_TRUE(manager->setSampleRate(device, 44100));
    EXPECT_EQ(sampleRate(device), 44100);
    EXPECT_FALSE(manager->setSampleRate(device, 22050)); // not a rate the device offers
    EXPECT_EQ(sampleRate(device), 44100);

    auto s = spec("no-mute");
    s.hasMute = false;
    EXPECT_FALSE(manager->setMuted(world->addDevice(s), true));
}

// ---- output topology ----------------------------------------------------------------------

TEST_F(DeviceProperties, TopologyDescribesEveryOutput)
{
    auto s = spec("usb");
    s.nominalSampleRate = 44100;
    s.outputChannels = 6;
    const auto usb = world->addDevice(s);
    world->setDeviceAlive("usb", false);

    const auto topology = manager->outputTopology();
    EXPECT_EQ(topology.size(), 2u); // the microphone has no output
    EXPECT_EQ(topology.at(speakers), (OutputRouteSignature{id(speakers), 48000, 2, true}));
    EXPECT_EQ(topology.at("usb"), (OutputRouteSignature{usb, 44100, 6, false}));
}

TEST_F(DeviceProperties, TopologyKeepsBluetoothOutputsThatReportNoChannelsYet)
{
    addDevice("headset", audio::kAudioDeviceTransportTypeBluetooth);
    addDevice("usb");
    world->setDeviceChannels("headset", false, 0);
    world->setDeviceChannels("usb", false, 0);

    const auto topology = manager->outputTopology();
    ASSERT_EQ(topology.count("headset"), 1u);
    EXPECT_EQ(topology.at("headset").channels, 0);
    EXPECT_EQ(topology.count("usb"), 0u);
}

TEST_F(DeviceProperties, TapWorkerAggregatesAreNotOutputs)
{
    const nlohmann::json description
        = {{"uid", "com.quorvanetlabs.tolvan.agg.1234"}, {"name", "tap"}, {"private", true},
            {"subdevices", nlohmann::json::array({{{"uid", speakers}, {"drift", false}}})}};
    audio::AudioObjectID aggregate = 0;
    ASSERT_EQ(audio::AudioHardwareCreateAggregateDevice(description, aggregate), audio::kAudioHardwareNoError);

    EXPECT_EQ(manager->outputTopology().count("com.quorvanetlabs.tolvan.agg.1234"), 0u);
    installListeners();
    EXPECT_EQ(hardware->listenerRegistrations(aggregate), 0);
    EXPECT_EQ(hardware->listenersOn(id(speakers)), 3);
}

// ---- listeners ------------------------------------------------------------------------------

TEST_F(DeviceProperties, InstallsOnlyOnce)
{
    installListeners();
    onState([&] { manager->refreshOutputListeners(); });
    EXPECT_EQ(hardware->listenersOn(audio::kAudioObjectSystemObject), 3);
    EXPECT_EQ(hardware->listenersOn(id(speakers)), 3);
    EXPECT_EQ(hardware->listenerRegistrations(id(speakers)), 3);
    EXPECT_EQ(hardware->listenersOn(id(microphone)), 0);
}

TEST_F(DeviceProperties, AddedOutputIsWatchedAndReported)
{
    installListeners();
    const int before = devicesChanged;
    const auto usb = addDevice("usb");
    settle();
    EXPECT_GT(devicesChanged, before);
    EXPECT_EQ(hardware->listenersOn(usb), 3);

    const auto mic = addDevice("usb-mic", audio::kAudioDeviceTransportTypeUSB, 0, 1);
    settle();
    EXPECT_EQ(hardware->listenersOn(mic), 0);
}

TEST_F(DeviceProperties, RemovedOutputLosesItsListeners)
{
    installListeners();
    const auto usb = addDevice("usb");
    settle();
    ASSERT_EQ(hardware->listenersOn(usb), 3);

    const int before = devicesChanged;
    world->removeDevice("usb");
    settle();
    EXPECT_GT(devicesChanged, before);
    EXPECT_EQ(hardware->listenersOn(usb), 0);
}

TEST_F(DeviceProperties, OutputReplacedUnderTheSameUIDIsWatchedAgain)
{
    installListeners();
    const auto before = addDevice("usb");
    settle();
    const auto after = world->replaceDevice("usb");
    settle();
    ASSERT_NE(before, after);
    EXPECT_EQ(hardware->listenersOn(before), 0);
    EXPECT_EQ(hardware->listenersOn(after), 3);
    EXPECT_EQ(hardware->listenerRegistrations(after), 3);
}

TEST_F(DeviceProperties, OutputPropertyChangesMarkTheStatusStaleAndReport)
{
    installListeners();
    const auto none = [](const std::string&) { return BluetoothInfo::Details{}; };
    auto rateOf = [&](const std::string& uid) {
        for (const auto& row : onState([&] { return manager->liveStatus(none); }))
            if (row.id == uid) return row.sampleRate;
        return 0.0;
    };
    EXPECT_EQ(rateOf(speakers), 48000);

    const int before = devicesChanged;
    world->setDeviceSampleRate(speakers, 44100);
    settle();
    EXPECT_GT(devicesChanged, before);
    EXPECT_EQ(rateOf(speakers), 44100); // same moment, yet rebuilt
}

TEST_F(DeviceProperties, DefaultOutputChangeReportsTheNewUID)
{
    installListeners();
    addDevice("usb");
    settle();
    const int before = devicesChanged;
    world->setDefaultDevice(audio::World::DefaultRole::output, "usb");
    settle();
    EXPECT_EQ(defaultOutputEventsSeen(), (std::vector<std::string>{"usb"}));
    EXPECT_GT(devicesChanged, before);
}

TEST_F(DeviceProperties, DefaultOutputWithoutReadableUIDReportsOnlyADeviceChange)
{
    installListeners();
    const auto usb = addDevice("usb");
    settle();
    hardware->failReads(usb, audio::kAudioDevicePropertyDeviceUID);
    const int before = devicesChanged;
    world->setDefaultDevice(audio::World::DefaultRole::output, "usb");
    settle();
    EXPECT_TRUE(defaultOutputEventsSeen().empty());
    EXPECT_GT(devicesChanged, before);
}

TEST_F(DeviceProperties, DefaultInputChangeReportsADeviceChangeOnly)
{
    installListeners();
    addDevice("usb-mic", audio::kAudioDeviceTransportTypeUSB, 0, 1);
    settle();
    const int before = devicesChanged;
    world->setDefaultDevice(audio::World::DefaultRole::input, "usb-mic");
    settle();
    EXPECT_EQ(devicesChanged, before + 1);
    EXPECT_TRUE(defaultOutputEventsSeen().empty());
}

TEST_F(DeviceProperties, ListenersDoNothingOnceTheManagerIsGoneAndAreRemoved)
{
    installListeners();
    std::weak_ptr<TolvanDeviceManager> weak = manager;
    manager.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(hardware->listenersOn(audio::kAudioObjectSystemObject), 0);
    EXPECT_EQ(hardware->listenersOn(id(speakers)), 0);

    const int before = devicesChanged;
    addDevice("usb");
    settle();
    EXPECT_EQ(devicesChanged, before);
}

} // namespace
} // namespace tolvan::test
