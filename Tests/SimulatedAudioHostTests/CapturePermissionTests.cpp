#include "WorldFixture.hpp"

#include "Simulated/AudioHost/CATapDescription.hpp"
#include "Simulated/AudioHost/WorldCommands.hpp"

#include <nlohmann/json.hpp>

namespace coreaudio_test {
namespace {

class CapturePermissionTest : public WorldFixture {
protected:
    std::uint32_t tapChannels(AudioObjectID tap)
    {
        StreamFormat format;
        EXPECT_EQ(AudioObjectGetPropertyData(tap, addr(kAudioTapPropertyFormat), format), kAudioHardwareNoError);
        return format.channelsPerFrame;
    }
};

TEST_F(CapturePermissionTest, DeniedRefusesTapsAndUndeterminedGivesThemNoChannels)
{
    const auto description = CATapDescription::stereoGlobalTapButExcludeProcesses({});
    AudioObjectID tap = 0;
    ASSERT_EQ(AudioHardwareCreateProcessTap(description, tap), kAudioHardwareNoError);
    EXPECT_EQ(tapChannels(tap), 2u) << "granted by default";
    AudioHardwareDestroyProcessTap(tap);

    world->setCapturePermission(CapturePermission::denied);
    EXPECT_NE(AudioHardwareCreateProcessTap(CATapDescription::stereoGlobalTapButExcludeProcesses({}), tap),
        kAudioHardwareNoError);
    EXPECT_EQ(tap, 0u);

    world->setCapturePermission(CapturePermission::notDetermined);
    ASSERT_EQ(AudioHardwareCreateProcessTap(CATapDescription::stereoGlobalTapButExcludeProcesses({}), tap),
        kAudioHardwareNoError);
    EXPECT_EQ(tapChannels(tap), 0u);
}

TEST_F(CapturePermissionTest, RunningAnAggregateThatHoldsATapTakesThePromptsAnswer)
{
    world->setCapturePermission(CapturePermission::notDetermined, CapturePermission::granted);
    const auto description = CATapDescription::stereoGlobalTapButExcludeProcesses({});
    AudioObjectID tap = 0, plain = 0, aggregate = 0;
    ASSERT_EQ(AudioHardwareCreateProcessTap(description, tap), kAudioHardwareNoError);

    // An aggregate without a tap asks nothing.
    ASSERT_EQ(AudioHardwareCreateAggregateDevice({{"uid", "plain"}, {"private", 1}, {"subdevices", {{{"uid", speakers}}}}}, plain),
        kAudioHardwareNoError);
    auto queue = std::make_shared<platform::dispatch::SerialQueue>("capture");
    AudioDeviceIOProcID proc;
    ASSERT_EQ(AudioDeviceCreateIOProcIDWithBlock(proc, plain, queue, [](auto&, auto&, auto&) {}), kAudioHardwareNoError);
    AudioDeviceStart(plain, proc);
    EXPECT_EQ(world->capturePermission(), CapturePermission::notDetermined);

    ASSERT_EQ(AudioHardwareCreateAggregateDevice(
                  {{"uid", "probe"}, {"private", 1}, {"tapautostart", 1}, {"taps", {{{"uid", description.uuid()}}}}}, aggregate),
        kAudioHardwareNoError);
    AudioDeviceIOProcID probe;
    ASSERT_EQ(AudioDeviceCreateIOProcIDWithBlock(probe, aggregate, queue, [](auto&, auto&, auto&) {}), kAudioHardwareNoError);
    AudioDeviceStart(aggregate, probe);
    EXPECT_EQ(world->capturePermission(), CapturePermission::granted);
    EXPECT_EQ(tapChannels(tap), 2u);
}

TEST_F(CapturePermissionTest, TheCommandFrontEndSetsAndReadsIt)
{
    performWorldCommand(*world, {{"op", "world.setCapturePermission"}, {"permission", "notDetermined"}, {"answer", "denied"}});
    EXPECT_EQ(performWorldCommand(*world, {{"op", "world.capturePermission"}})["permission"], "notDetermined");
    EXPECT_THROW(performWorldCommand(*world, {{"op", "world.setCapturePermission"}, {"permission", "maybe"}}), WorldError);
    EXPECT_THROW(performWorldCommand(*world, {{"op", "world.setCapturePermission"}}), WorldError);
}

} // namespace
} // namespace coreaudio_test
