#include "WorldFixture.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>

namespace coreaudio_test {
namespace {

using Faults = WorldFixture;

AudioObjectID currentDefaultOutput()
{
    AudioObjectID out = 0;
    AudioObjectGetPropertyData(kAudioObjectSystemObject, addr(kAudioHardwarePropertyDefaultOutputDevice), out);
    return out;
}

OSStatus writeDefaultOutput(AudioObjectID device)
{
    return AudioObjectSetPropertyData(kAudioObjectSystemObject, addr(kAudioHardwarePropertyDefaultOutputDevice), device);
}

TEST_F(Faults, DefaultOutputWriteThatLandsLate)
{
    addDevice("usb");
    WorldFaults f;
    f.defaultOutputWrite = WorldFaults::DefaultOutputWrite::late;
    f.defaultOutputDelay = 0.5;
    world->setFaults(f);
    ASSERT_EQ(writeDefaultOutput(device("usb")), kAudioHardwareNoError);
    EXPECT_EQ(currentDefaultOutput(), device(speakers));
    world->advance(0.4);
    EXPECT_EQ(currentDefaultOutput(), device(speakers));
    world->advance(0.2);
    EXPECT_EQ(currentDefaultOutput(), device("usb"));
}

TEST_F(Faults, DefaultOutputWriteThatNeverLands)
{
    addDevice("usb");
    WorldFaults f;
    f.defaultOutputWrite = WorldFaults::DefaultOutputWrite::never;
    world->setFaults(f);
    ASSERT_EQ(writeDefaultOutput(device("usb")), kAudioHardwareNoError);
    world->advance(5);
    EXPECT_EQ(currentDefaultOutput(), device(speakers));
}

TEST_F(Faults, DefaultOutputWriteThatSettlesOnAnotherDevice)
{
    addDevice("usb");
    addDevice("other");
    WorldFaults f;
    f.defaultOutputWrite = WorldFaults::DefaultOutputWrite::settlesOnOther;
    f.defaultOutputSettleUID = "other";
    world->setFaults(f);
    ASSERT_EQ(writeDefaultOutput(device("usb")), kAudioHardwareNoError);
    EXPECT_EQ(currentDefaultOutput(), device("other"));
}

TEST_F(Faults, RefusedWritesMatchTheirPropertyAndDevice)
{
    addDevice("usb");
    WorldFaults f;
    f.refusedWrites = {{kAudioDevicePropertyMute, "usb"}, {kAudioHardwarePropertyDefaultOutputDevice, ""}};
    world->setFaults(f);
    const auto mute = addr(kAudioDevicePropertyMute, kAudioObjectPropertyScopeOutput);
    EXPECT_EQ(AudioObjectSetPropertyData(device("usb"), mute, 1u), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(AudioObjectSetPropertyData(device(speakers), mute, 1u), kAudioHardwareNoError);
    EXPECT_EQ(writeDefaultOutput(device("usb")), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(currentDefaultOutput(), device(speakers));
    world->setFaults({});
    EXPECT_EQ(AudioObjectSetPropertyData(device("usb"), mute, 1u), kAudioHardwareNoError);
}

TEST_F(Faults, UnreadablePIDFailsThatProcessOnly)
{
    const auto good = addToneProcess("com.example.good", 440, 0.1);
    const auto bad = addToneProcess("com.example.bad", 440, 0.1);
    world->setProcessPIDUnreadable(bad, true);
    std::vector<AudioObjectID> processes;
    ASSERT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, addr(kAudioHardwarePropertyProcessObjectList), processes), 0);
    EXPECT_EQ(processes.size(), 2u);
    std::int32_t pid = -1;
    EXPECT_NE(AudioObjectGetPropertyData(bad, addr(kAudioProcessPropertyPID), pid), kAudioHardwareNoError);
    EXPECT_EQ(pid, -1);
    EXPECT_EQ(AudioObjectGetPropertyData(good, addr(kAudioProcessPropertyPID), pid), kAudioHardwareNoError);
    EXPECT_GT(pid, 0);
}

TEST_F(Faults, SlowReadsDelayTheNextReads)
{
    WorldFaults f;
    f.slowReadSeconds = 0.05;
    f.slowReadsRemaining = 2;
    world->setFaults(f);
    AudioObjectID out = 0;
    const auto start = std::chrono::steady_clock::now();
    AudioObjectGetPropertyData(kAudioObjectSystemObject, addr(kAudioHardwarePropertyDefaultOutputDevice), out);
    AudioObjectGetPropertyData(kAudioObjectSystemObject, addr(kAudioHardwarePropertyDefaultOutputDevice), out);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(world->faults().slowReadsRemaining, 0);
    EXPECT_EQ(out, device(speakers));
}

TEST_F(Faults, BluetoothOutputReportingNoChannels)
{
    addDevice("headset", kAudioDeviceTransportTypeBluetooth, 2, 1);
    world->setDeviceChannels("headset", false, 0);
    StreamConfiguration out;
    ASSERT_EQ(AudioObjectGetPropertyData(device("headset"), addr(kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeOutput), out), 0);
    EXPECT_TRUE(out.bufferChannels.empty());
    EXPECT_EQ(writeDefaultOutput(device("headset")), kAudioHardwareIllegalOperationError);
    world->setDeviceChannels("headset", false, 2);
    EXPECT_EQ(writeDefaultOutput(device("headset")), kAudioHardwareNoError);
}

struct OperationCase {
    const char* name;
    WorldFaults::Operation operation;
    bool mixdownSurvives; // a refused device-stream tap still allows the mixdown form
};

class RefusedOperations : public Faults, public ::testing::WithParamInterface<OperationCase> {};

TEST_P(RefusedOperations, RefusedOperationFailsWithoutLeavingAnObject)
{
    const auto c = GetParam();
    const auto player = addToneProcess("com.example.player", 440, 0.5);
    WorldFaults f;
    f.refusedOperations = {c.operation};
    world->setFaults(f);

    AudioObjectID tap = 0;
    const OSStatus streamTap = AudioHardwareCreateProcessTap(CATapDescription::withProcesses({player}, speakers, 0), tap);
    const OSStatus mixdownTap = AudioHardwareCreateProcessTap(CATapDescription::stereoMixdownOfProcesses({player}), tap);
    AudioObjectID aggregate = 0;
    const OSStatus agg = AudioHardwareCreateAggregateDevice({{"uid", "agg"}, {"private", true}}, aggregate);
    AudioDeviceIOProcID proc;
    const OSStatus create = AudioDeviceCreateIOProcIDWithBlock(proc, device(speakers), nullptr,
        [](const AudioTimeStamp&, const AudioBufferList&, AudioBufferList&) {});
    const OSStatus start = proc ? AudioDeviceStart(device(speakers), proc) : kAudioHardwareIllegalOperationError;

    using Op = WorldFaults::Operation;
    EXPECT_EQ(streamTap != 0, c.operation == Op::createTap || c.operation == Op::createDeviceStreamTap);
    EXPECT_EQ(mixdownTap != 0, c.operation == Op::createTap);
    EXPECT_EQ(agg != 0, c.operation == Op::createAggregate);
    EXPECT_EQ(agg != 0, aggregate == 0);
    EXPECT_EQ(create != 0, c.operation == Op::createIOProc);
    EXPECT_EQ(start != 0, c.operation == Op::createIOProc || c.operation == Op::startDevice);
    EXPECT_EQ(mixdownTap == 0, c.mixdownSurvives);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedOperations,
    ::testing::Values(OperationCase{"tap", WorldFaults::Operation::createTap, false},
        OperationCase{"deviceStreamTap", WorldFaults::Operation::createDeviceStreamTap, true},
        OperationCase{"aggregate", WorldFaults::Operation::createAggregate, true},
        OperationCase{"ioProc", WorldFaults::Operation::createIOProc, true},
        OperationCase{"start", WorldFaults::Operation::startDevice, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Faults, SleepStopsIOUntilWake)
{
    int cycles = 0;
    AudioDeviceIOProcID proc;
    auto queue = std::make_shared<platform::dispatch::SerialQueue>("test.io");
    ASSERT_EQ(AudioDeviceCreateIOProcIDWithBlock(proc, device(speakers), queue,
                  [&](const AudioTimeStamp&, const AudioBufferList&, AudioBufferList&) { ++cycles; }),
        0);
    ASSERT_EQ(AudioDeviceStart(device(speakers), proc), 0);
    addToneProcess("com.example.player", 440, 0.5);
    world->sleep();
    world->advance(0.5);
    EXPECT_EQ(cycles, 0);
    EXPECT_LT(world->probe(speakers, 440).level, 1e-6);
    world->wake();
    world->runCycle();
    EXPECT_EQ(cycles, 1);
    EXPECT_NEAR(heard(speakers, 440).level, 0.5, 0.01);
}

TEST_F(Faults, BadWorldCommandsAreRefusedWithAMessage)
{
    EXPECT_THROW(world->removeDevice("nothing"), WorldError);
    EXPECT_THROW(addDevice(speakers), WorldError);
    EXPECT_THROW(world->setDeviceVolume(speakers, 2.0f), WorldError);
    EXPECT_THROW(world->setProcessRunningOutput(4242, true), WorldError);
    EXPECT_THROW(world->activateApplication(4242), WorldError);
    EXPECT_THROW(world->probe(speakers, -1), WorldError);
    ProcessSpec loud;
    loud.signal = ProcessSignal::sine(440, std::nan(""));
    EXPECT_THROW(world->addProcess(loud), WorldError);
    ProcessSpec missing;
    missing.signal = ProcessSignal::file("/nonexistent/file.wav");
    EXPECT_THROW(world->addProcess(missing), WorldError);
    EXPECT_TRUE(world->describe()["processes"].empty());
}

} // namespace
} // namespace coreaudio_test
