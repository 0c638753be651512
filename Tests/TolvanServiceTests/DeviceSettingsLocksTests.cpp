// Device settings and global locks held against the hardware: maximum
// volumes, and the volume, sample-rate and mute locks.

#include "DeviceWorld.hpp"

#include <nlohmann/json.hpp>

namespace tolvan::test {
namespace {

using DeviceLocks = DeviceWorld;

DeviceSettings capped(const std::string& uid, double percent)
{
    auto s = DeviceWorld::settingsFor(uid);
    s.maxVolumePercent = percent;
    return s;
}

GlobalLocks locksWith(bool volume, bool sampleRate, bool mute)
{
    GlobalLocks locks;
    locks.volume = volume;
    locks.sampleRate = sampleRate;
    locks.mute = mute;
    return locks;
}

// ---- maximum volume -------------------------------------------------------------------------

TEST_F(DeviceLocks, NoCapReadsNoDevice)
{
    manager->updateSettingsOnly({capped(speakers, 100), capped("usb", 100)});
    const auto before = hardware->reads();
    manager->enforceMaxVolumes();
    EXPECT_EQ(hardware->reads(), before);
}

struct CapCase {
    float volume;
    float expected;
};

class MaxVolume : public DeviceWorld, public ::testing::WithParamInterface<CapCase> {};

TEST_P(MaxVolume, IsHeldWithinATolerance)
{
    world->setDeviceVolume(speakers, GetParam().volume);
    manager->updateSettingsOnly({capped(speakers, 50)});
    manager->enforceMaxVolumes();
    EXPECT_FLOAT_EQ(*elementVolume(id(speakers), 0), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(DeviceLocks, MaxVolume,
    ::testing::Values(CapCase{0.4f, 0.4f}, CapCase{0.5005f, 0.5005f}, CapCase{0.502f, 0.5f}, CapCase{1.0f, 0.5f}));

TEST_F(DeviceLocks, CapsOnlyTheDevicesThatHaveOne)
{
    auto s = spec("fixed");
    s.volumeControl = audio::VolumeControl::none;
    world->addDevice(s);
    addDevice("usb");
    manager->updateSettingsOnly({capped("usb", 30), capped("fixed", 30)});
    manager->enforceMaxVolumes();
    EXPECT_FLOAT_EQ(*elementVolume(id("usb"), 0), 0.3f);
    EXPECT_FLOAT_EQ(*elementVolume(id(speakers), 0), 1.0f);
}

TEST_F(DeviceLocks, ArrivingDeviceIsCapped)
{
    installListeners();
    onState([&] { manager->apply({capped("usb", 40)}, GlobalLocks::none(), {}); });
    addDevice("usb");
    settle();
    EXPECT_FLOAT_EQ(*elementVolume(id("usb"), 0), 0.4f);
}

TEST_F(DeviceLocks, DuplicateSettingsKeepTheFirst)
{
    auto first = settingsFor("usb");
    first.nickname = "first";
    auto second = settingsFor("usb");
    second.nickname = "second";
    addDevice("usb");
    manager->updateSettingsOnly({first, second});
    bool seen = false;
    for (const auto& row : manager->liveStatus({})) {
        if (row.id != "usb") continue;
        seen = true;
        EXPECT_EQ(row.nickname, "first");
    }
    EXPECT_TRUE(seen);
}

// ---- volume lock ------------------------------------------------------------------------------------

struct HeldVolumeCase {
    float drift;
    float expected;
};

class VolumeLock : public DeviceWorld, public ::testing::WithParamInterface<HeldVolumeCase> {};

TEST_P(VolumeLock, RestoresTheHeldVolumeBeyondATolerance)
{
    world->setDeviceVolume(speakers, 0.40f);
    manager->apply({}, locksWith(true, false, false), {});
    world->setDeviceVolume(speakers, GetParam().drift);
    manager->enforceLocks();
    EXPECT_FLOAT_EQ(*elementVolume(id(speakers), 0), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(DeviceLocks, VolumeLock,
    ::testing::Values(HeldVolumeCase{0.404f, 0.404f}, HeldVolumeCase{0.41f, 0.40f}, HeldVolumeCase{0.9f, 0.40f}));

TEST_F(DeviceLocks, VolumeLockKeepsItsValueUntilSwitchedOff)
{
    world->setDeviceVolume(speakers, 0.40f);
    manager->apply({}, locksWith(true, false, false), {});
    world->setDeviceVolume(speakers, 0.7f);
    manager->apply({}, locksWith(true, false, false), {}); // still held: 0.40
    manager->enforceLocks();
    EXPECT_FLOAT_EQ(*elementVolume(id(speakers), 0), 0.40f);

    manager->apply({}, GlobalLocks::none(), {});
    world->setDeviceVolume(speakers, 0.7f);
    manager->apply({}, locksWith(true, false, false), {}); // captured afresh
    world->setDeviceVolume(speakers, 0.2f);
    manager->enforceLocks();
    EXPECT_FLOAT_EQ(*elementVolume(id(speakers), 0), 0.7f);
}

TEST_F(DeviceLocks, VolumeLockWithoutADefaultOutputCapturesLater)
{
    world->removeDevice(speakers);
    manager->apply({}, locksWith(true, false, false), {});
    auto s = spec("usb");
    s.volume = 0.6f;
    world->addDevice(s); // becomes the default output
    world->setDeviceVolume("usb", 0.9f);
    manager->enforceLocks(); // nothing held yet
    EXPECT_FLOAT_EQ(*elementVolume(id("usb"), 0), 0.9f);

    manager->apply({}, locksWith(true, false, false), {});
    world->setDeviceVolume("usb", 0.1f);
    manager->enforceLocks();
    EXPECT_FLOAT_EQ(*elementVolume(id("usb"), 0), 0.9f);
}

// ---- sample-rate lock ------------------------------------------------------------------------------

struct RateCase {
    const char* name;
    std::uint32_t transport;
    bool held;
};

class SampleRateLock : public DeviceWorld, public ::testing::WithParamInterface<RateCase> {};

TEST_P(SampleRateLock, HoldsPhysicalLinksOnly)
{
    addDevice("device", GetParam().transport);
    manager->apply({}, locksWith(false, true, false), {});
    world->setDeviceSampleRate("device", 44100);
    manager->enforceLocks();
    EXPECT_EQ(sampleRate(id("device")), GetParam().held ? 48000 : 44100);
}

TEST_P(SampleRateLock, EnforcesRememberedRatesOnPhysicalLinksOnly)
{
    addDevice("device", GetParam().transport);
    manager->apply({}, locksWith(false, true, false), {});
    manager->rememberSampleRateLock("device", 48000);
    world->setDeviceSampleRate("device", 44100);
    manager->enforceLocks();
    EXPECT_EQ(sampleRate(id("device")), GetParam().held ? 48000 : 44100);
}

INSTANTIATE_TEST_SUITE_P(DeviceLocks, SampleRateLock,
    ::testing::Values(RateCase{"usb", audio::kAudioDeviceTransportTypeUSB, true},
        RateCase{"builtin", audio::kAudioDeviceTransportTypeBuiltIn, true},
        RateCase{"unknownTransport", audio::fourCC("pci "), true},
        RateCase{"bluetooth", audio::kAudioDeviceTransportTypeBluetooth, false},
        RateCase{"bluetoothLE", audio::kAudioDeviceTransportTypeBluetoothLE, false},
        RateCase{"airplay", audio::kAudioDeviceTransportTypeAirPlay, false},
        RateCase{"aggregate", audio::kAudioDeviceTransportTypeAggregate, false},
        RateCase{"automaticAggregate", audio::kAudioDeviceTransportTypeAutoAggregate, false},
        RateCase{"virtual", audio::kAudioDeviceTransportTypeVirtual, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceLocks, HeldRateOfADeviceThatLeftIsEnforcedWhenItReturns)
{
    addDevice("usb");
    manager->apply({}, locksWith(false, true, false), {});
    world->removeDevice("usb");
    manager->enforceLocks(); // skipped, kept

    auto s = spec("usb");
    s.nominalSampleRate = 44100;
    world->addDevice(s);
    manager->enforceLocks();
    EXPECT_EQ(sampleRate(id("usb")), 48000);
}

TEST_F(DeviceLocks, RememberedRateReplacesTheCapturedOne)
{
    addDevice("usb");
    manager->apply({}, locksWith(false, true, false), {});
    manager->rememberSampleRateLock("usb", 44100);
    ASSERT_TRUE(manager->setSampleRate(id("usb"), 44100));
    manager->enforceLocks();
    EXPECT_EQ(sampleRate(id("usb")), 44100);
}

TEST_F(DeviceLocks, SampleRateLockSwitchedOffForgetsItsRates)
{
    addDevice("usb");
    manager->apply({}, locksWith(false, true, false), {});
    manager->apply({}, GlobalLocks::none(), {});
    world->setDeviceSampleRate("usb", 44100);
    manager->apply({}, locksWith(false, true, false), {}); // captures 44100 now
    world->setDeviceSampleRate("usb", 48000);
    manager->enforceLocks();
    EXPECT_EQ(sampleRate(id("usb")), 44100);
}

// ---- mute lock --------------------------------------------------------------------------------------

TEST_F(DeviceLocks, MuteLockUnmutesTheDefaultOutputOnly)
{
    addDevice("usb");
    manager->apply({}, locksWith(false, false, true), {});
    world->setDeviceMute(speakers, true);
    world->setDeviceMute("usb", true);
    manager->enforceLocks();
    EXPECT_EQ(muted(id(speakers)), false);
    EXPECT_EQ(muted(id("usb")), true);
}

TEST_F(DeviceLocks, MuteLockActsOnDeviceAndDefaultOutputChanges)
{
    installListeners();
    onState([&] { manager->apply({}, locksWith(false, false, true), {}); });
    addDevice("usb");
    settle();

    world->setDeviceMute("usb", true);
    world->setDefaultDevice(audio::World::DefaultRole::output, "usb");
    settle();
    EXPECT_EQ(muted(id("usb")), false);

    world->setDeviceMute("usb", true);
    addDevice("other");
    settle();
    EXPECT_EQ(muted(id("usb")), false);
}

TEST_F(DeviceLocks, BalanceAndSourceLocksLeaveTheHardwareAlone)
{
    addDevice("usb");
    world->setDeviceVolume(speakers, 0.3f);
    world->setDeviceMute(speakers, true);
    const auto before = world->describe();
    GlobalLocks locks;
    locks.balance = true;
    locks.source = true;
    manager->apply({}, locks, {});
    world->setDeviceVolume(speakers, 0.3f);
    manager->enforceLocks();
    EXPECT_EQ(world->describe()["devices"], before["devices"]);
    EXPECT_EQ(hardware->writes(audio::kAudioDevicePropertyVolumeScalar), 0u);
    EXPECT_EQ(hardware->writes(audio::kAudioDevicePropertyMute), 0u);
}

TEST_F(DeviceLocks, ApplyEnforcesMaximumVolumesAndThePreferredOrder)
{
    addDevice("usb");
    manager->sessionOutputUID = "gone";
    manager->apply({capped(speakers, 20)}, GlobalLocks::none(), {"usb"});
    EXPECT_FLOAT_EQ(*elementVolume(id(speakers), 0), 0.2f);
    EXPECT_EQ(defaultOutput(), "usb");
    EXPECT_EQ(manager->preferredOrder(), (std::vector<std::string>{"usb"}));
}

} // namespace
} // namespace tolvan::test
