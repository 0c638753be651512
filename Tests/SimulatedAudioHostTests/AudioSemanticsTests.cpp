#include "WorldFixture.hpp"

#include "TestSupport/Eventually.hpp"
#include "TestSupport/TempDir.hpp"

#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace coreaudio_test {
namespace {

constexpr double tolerance = 0.01;

// A private, muted-when-tapped tap read through a private aggregate on the
// target device, whose IOProc writes the tap's audio times `gain`.
struct TapThroughAggregate {
    AudioObjectID tap = 0;
    AudioObjectID aggregate = 0;
    AudioDeviceIOProcID proc;
    DispatchQueue queue = std::make_shared<platform::dispatch::SerialQueue>("test.capture");
    std::atomic<int> cycles{0};
    std::atomic<std::uint32_t> lastFrames{0};

    void create(const CATapDescription& description, const std::string& target, float gain)
    {
        ASSERT_EQ(AudioHardwareCreateProcessTap(description, tap), kAudioHardwareNoError);
        ASSERT_NE(tap, 0u);
        nlohmann::json dictionary = {{"uid", "test.aggregate." + description.uuid()}, {"name", "Test"},
            {"private", true}, {"master", target},
            {"subdevices", nlohmann::json::array({{{"uid", target}, {"drift", true}}})},
            {"taps", nlohmann::json::array({{{"uid", description.uuid()}, {"drift", true}}})}};
        ASSERT_EQ(AudioHardwareCreateAggregateDevice(dictionary, aggregate), kAudioHardwareNoError);
        ASSERT_EQ(AudioDeviceCreateIOProcIDWithBlock(proc, aggregate, queue,
                      [this, gain](const AudioTimeStamp&, const AudioBufferList& input, AudioBufferList& output) {
                          ++cycles;
                          const AudioBuffer& in = input[input.mNumberBuffers - 1];
                          AudioBuffer& out = output[0];
                          const std::uint32_t inCh = std::max(in.mNumberChannels, 1u);
                          const std::uint32_t frames = in.mDataByteSize / 4 / inCh;
                          lastFrames = frames;
                          const auto* src = static_cast<const float*>(in.mData);
                          auto* dst = static_cast<float*>(out.mData);
                          for (std::uint32_t f = 0; f < frames; ++f)
                              for (std::uint32_t c = 0; c < 2 && c < out.mNumberChannels; ++c)
                                  dst[f * out.mNumberChannels + c] = src[f * inCh + std::min(c, inCh - 1)] * gain;
                      }),
            kAudioHardwareNoError);
        ASSERT_EQ(AudioDeviceStart(aggregate, proc), kAudioHardwareNoError);
    }
};

CATapDescription mutedMixdown(std::vector<AudioObjectID> processes)
{
    auto d = CATapDescription::stereoMixdownOfProcesses(std::move(processes));
    d.setName("Tolvan test");
    d.setPrivate(true);
    d.setMuteBehavior(CATapMuteBehavior::mutedWhenTapped);
    return d;
}

class AudioSemantics : public WorldFixture {
protected:
    // A client's IOProc started on a private aggregate of the speakers and a
    // muted tap of a player's 440 Hz tone at 0.5, as the service reads a tap.
    void startIOProcOnTappedPlayer(ClientID client, const std::string& aggregateUID)
    {
        startIOProcOnTapOf(client, addToneProcess("com.example.player", 440, 0.5), aggregateUID);
    }
    void startIOProcOnTapOf(ClientID client, AudioObjectID player, const std::string& aggregateUID)
    {
        auto description = mutedMixdown({player});
        AudioObjectID tap = 0, aggregate = 0;
        ASSERT_EQ(world->createProcessTap(client, description, tap), kAudioHardwareNoError);
        AggregateDeviceDescription agg;
        agg.uid = aggregateUID;
        agg.isPrivate = true;
        agg.subdevices = {{speakers, true}};
        agg.taps = {{description.uuid(), true}};
        ASSERT_EQ(world->createAggregateDevice(client, agg, aggregate), kAudioHardwareNoError);
        AudioDeviceIOProcID proc;
        ASSERT_EQ(world->createIOProc(client, aggregate, proc), kAudioHardwareNoError);
        ASSERT_EQ(world->startIOProc(client, aggregate, proc), kAudioHardwareNoError);
    }
};

TEST_F(AudioSemantics, ProcessToneIsHeardOnItsDeviceAtItsLevelAndNowhereElse)
{
    addDevice("usb");
    addToneProcess("com.example.player", 440, 0.5);
    const auto reading = heard(speakers, 440);
    EXPECT_NEAR(reading.level, 0.5, tolerance);
    EXPECT_NEAR(reading.peak, 0.5, tolerance);
    EXPECT_NEAR(reading.rms, 0.5 / std::sqrt(2.0), tolerance);
    EXPECT_LT(world->probe(speakers, 1000, 0.25).level, tolerance);
    EXPECT_LT(world->probe("usb", 440, 0.25).level, 1e-6);
}

TEST_F(AudioSemantics, TappedProcessIsHeardOnlyThroughTheAggregateWhileItsIOProcRuns)
{
    const auto player = addToneProcess("com.example.player", 440, 0.5);
    EXPECT_NEAR(heard(speakers, 440).level, 0.5, tolerance);

    TapThroughAggregate engine;
    engine.create(mutedMixdown({player}), speakers, 0.5f);
    // Half level and no direct copy on top of it.
    EXPECT_NEAR(heard(speakers, 440).level, 0.25, tolerance);
    EXPECT_GT(engine.cycles.load(), 0);

    ASSERT_EQ(AudioDeviceStop(engine.aggregate, engine.proc), kAudioHardwareNoError);
    EXPECT_NEAR(heard(speakers, 440).level, 0.5, tolerance);

    // A tap that nobody reads mutes nothing.
    ASSERT_EQ(AudioDeviceDestroyIOProcID(engine.aggregate, engine.proc), kAudioHardwareNoError);
    EXPECT_NEAR(heard(speakers, 440).level, 0.5, tolerance);
}

TEST_F(AudioSemantics, UnmutedTapLeavesTheDirectPathAlongsideTheIOProcOutput)
{
    const auto player = addToneProcess("com.example.player", 440, 0.5);
    auto description = CATapDescription::stereoMixdownOfProcesses({player});
    TapThroughAggregate engine;
    engine.create(description, speakers, 0.5f);
    EXPECT_NEAR(heard(speakers, 440).level, 0.75, tolerance);
}

TEST_F(AudioSemantics, AlwaysMutedTapMutesEvenWhenNotRead)
{
    const auto player = addToneProcess("com.example.player", 440, 0.5);
    auto description = CATapDescription::stereoMixdownOfProcesses({player});
    description.setMuteBehavior(CATapMuteBehavior::muted);
    AudioObjectID tap = 0;
    ASSERT_EQ(AudioHardwareCreateProcessTap(description, tap), kAudioHardwareNoError);
    EXPECT_LT(heard(speakers, 440).level, 1e-6);
    ASSERT_EQ(AudioHardwareDestroyProcessTap(tap), kAudioHardwareNoError);
    EXPECT_NEAR(heard(speakers, 440).level, 0.5, tolerance);
}

TEST_F(AudioSemantics, TapOnlyMutesItsOwnProcesses)
{
    const auto player = addToneProcess("com.example.player", 440, 0.5);
    addToneProcess("com.example.other", 660, 0.3);
    TapThroughAggregate engine;
    engine.create(mutedMixdown({player}), speakers, 1.0f);
    world->advance(0.3);
    EXPECT_NEAR(world->probe(speakers, 440).level, 0.5, tolerance);
    EXPECT_NEAR(world->probe(speakers, 660).level, 0.3, tolerance);
}

struct MixdownCase {
    std::uint32_t deviceChannels;
    double expectedScale;
};

class MixdownScaling : public WorldFixture, public ::testing::WithParamInterface<MixdownCase> {};

// The tap engine multiplies by channels x 0.5, which must give back unity.
TEST_P(MixdownScaling, StereoMixdownScalesByTwoOverTheDeviceChannelCount)
{
    const auto [channels, scale] = GetParam();
    addDevice("multi", kAudioDeviceTransportTypeUSB, channels);
    const auto player = addToneProcess("com.example.player", 440, 0.4, {"multi"});
    TapThroughAggregate engine;
    engine.create(mutedMixdown({player}), speakers, 1.0f);
    EXPECT_NEAR(heard(speakers, 440).level, 0.4 * scale, tolerance);
    const float compensation = static_cast<float>(std::max(channels, 2u)) * 0.5f;
    EXPECT_NEAR(heard(speakers, 440).level * compensation, 0.4, tolerance);
}

INSTANTIATE_TEST_SUITE_P(Channels, MixdownScaling,
    ::testing::Values(MixdownCase{1, 1.0}, MixdownCase{2, 1.0}, MixdownCase{4, 0.5}, MixdownCase{8, 0.25}));

TEST_F(AudioSemantics, DeviceStreamTapDeliversTheDeviceLayoutUnscaled)
{
    addDevice("surround", kAudioDeviceTransportTypeUSB, 6);
    const auto player = addToneProcess("com.example.player", 440, 0.4, {"surround"});
    auto description = CATapDescription::withProcesses({player}, "surround", 0);
    description.setMuteBehavior(CATapMuteBehavior::mutedWhenTapped);
    TapThroughAggregate engine;
    engine.create(description, speakers, 1.0f);
    StreamFormat format;
    ASSERT_EQ(AudioObjectGetPropertyData(engine.tap, addr(kAudioTapPropertyFormat), format), kAudioHardwareNoError);
    EXPECT_EQ(format.channelsPerFrame, 6u);
    EXPECT_NEAR(heard(speakers, 440).level, 0.4, tolerance);
    EXPECT_LT(world->probe("surround", 440).level, 1e-6);
}

struct VolumeCase {
    VolumeControl control;
    float volume;
    bool muted;
    double expected;
};

class DeviceVolume : public WorldFixture, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(DeviceVolume, VolumeAndMuteScaleTheDeviceMix)
{
    const auto c = GetParam();
    DeviceSpec spec;
    spec.uid = "dev";
    spec.volumeControl = c.control;
    world->addDevice(spec);
    addToneProcess("com.example.player", 440, 0.5, {"dev"});
    world->setDeviceVolume("dev", c.volume);
    if (c.muted) world->setDeviceMute("dev", true);
    EXPECT_NEAR(heard("dev", 440).level, c.expected, tolerance);
}

INSTANTIATE_TEST_SUITE_P(Controls, DeviceVolume,
    ::testing::Values(VolumeCase{VolumeControl::main, 0.5f, false, 0.25},
        // main element and each channel both apply: 0.5 x 0.5
        VolumeCase{VolumeControl::mainAndChannels, 0.5f, false, 0.125},
        VolumeCase{VolumeControl::channels, 0.5f, false, 0.25},
        VolumeCase{VolumeControl::virtualMain, 0.5f, false, 0.25},
        VolumeCase{VolumeControl::none, 0.5f, false, 0.5},
        VolumeCase{VolumeControl::main, 1.0f, true, 0.0}));

TEST_F(AudioSemantics, VolumeWrittenThroughTheLayerScalesTheMix)
{
    addToneProcess("com.example.player", 440, 0.5);
    const AudioObjectID out = device(speakers);
    ASSERT_EQ(AudioObjectSetPropertyData(out, addr(kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyScopeOutput, 0), 0.5f),
        kAudioHardwareNoError);
    EXPECT_NEAR(heard(speakers, 440).level, 0.25, tolerance);
    ASSERT_EQ(AudioObjectSetPropertyData(out, addr(kAudioDevicePropertyMute, kAudioObjectPropertyScopeOutput), 1u),
        kAudioHardwareNoError);
    EXPECT_LT(heard(speakers, 440).level, 1e-6);
}

TEST_F(AudioSemantics, ProcessThatStopsOutputFallsSilent)
{
    const auto player = addToneProcess("com.example.player", 440, 0.5);
    world->setProcessRunningOutput(player, false);
    EXPECT_LT(heard(speakers, 440).level, 1e-6);
}

TEST_F(AudioSemantics, FollowingProcessMovesWithTheDefaultOutput)
{
    addDevice("usb");
    addToneProcess("com.example.player", 440, 0.5);
    world->setDefaultDevice(World::DefaultRole::output, "usb");
    world->advance(2.1); // flush the speakers' history
    EXPECT_NEAR(world->probe("usb", 440).level, 0.5, tolerance);
    EXPECT_LT(world->probe(speakers, 440).level, 1e-6);
}

TEST_F(AudioSemantics, IOProcRunsInChunksOfTheAggregateBufferSize)
{
    const auto player = addToneProcess("com.example.player", 440, 0.5);
    TapThroughAggregate engine;
    engine.create(mutedMixdown({player}), speakers, 1.0f);
    ASSERT_EQ(AudioObjectSetPropertyData(engine.aggregate, addr(kAudioDevicePropertyBufferFrameSize), 128u),
        kAudioHardwareNoError);
    engine.cycles = 0;
    world->runCycle();
    EXPECT_EQ(engine.cycles.load(), 4);
    EXPECT_EQ(engine.lastFrames.load(), 128u);
    EXPECT_NEAR(heard(speakers, 440).level, 0.5, tolerance);
}

TEST_F(AudioSemantics, StreamUsageLeavesUnusedInputsWithoutData)
{
    addDevice("headset", kAudioDeviceTransportTypeUSB, 2, 1);
    const auto player = addToneProcess("com.example.player", 440, 0.5, {"headset"});
    TapThroughAggregate engine;
    engine.create(mutedMixdown({player}), "headset", 1.0f);
    StreamConfiguration inputs;
    ASSERT_EQ(AudioObjectGetPropertyData(engine.aggregate, addr(kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeInput), inputs),
        kAudioHardwareNoError);
    // The microphone stream first, the tap last.
    EXPECT_EQ(inputs.bufferChannels, (std::vector<std::uint32_t>{1, 2}));

    ASSERT_EQ(AudioObjectSetPropertyData(engine.aggregate, addr(kAudioDevicePropertyIOProcStreamUsage, kAudioObjectPropertyScopeInput),
                  IOProcStreamUsage{engine.proc, {0, 1}}),
        kAudioHardwareNoError);
    std::vector<const void*> seen;
    AudioDeviceIOProcID probe;
    ASSERT_EQ(AudioDeviceDestroyIOProcID(engine.aggregate, engine.proc), kAudioHardwareNoError);
    ASSERT_EQ(AudioDeviceCreateIOProcIDWithBlock(probe, engine.aggregate, engine.queue,
                  [&](const AudioTimeStamp&, const AudioBufferList& input, AudioBufferList&) {
                      seen.clear();
                      for (const auto& b : input) seen.push_back(b.mData);
                  }),
        kAudioHardwareNoError);
    ASSERT_EQ(AudioObjectSetPropertyData(engine.aggregate, addr(kAudioDevicePropertyIOProcStreamUsage, kAudioObjectPropertyScopeInput),
                  IOProcStreamUsage{probe, {0, 1}}),
        kAudioHardwareNoError);
    ASSERT_EQ(AudioDeviceStart(engine.aggregate, probe), kAudioHardwareNoError);
    world->runCycle();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], nullptr);
    EXPECT_NE(seen[1], nullptr);
    // A usage list of the wrong length is refused.
    EXPECT_EQ(AudioObjectSetPropertyData(engine.aggregate, addr(kAudioDevicePropertyIOProcStreamUsage, kAudioObjectPropertyScopeInput),
                  IOProcStreamUsage{probe, {1}}),
        kAudioHardwareBadPropertySizeError);
}

TEST_F(AudioSemantics, CycleTimeStampCarriesValidHostTimeThatAdvances)
{
    const auto player = addToneProcess("com.example.player", 440, 0.5);
    TapThroughAggregate engine;
    engine.create(mutedMixdown({player}), speakers, 1.0f);
    std::vector<AudioTimeStamp> stamps;
    AudioDeviceIOProcID proc;
    ASSERT_EQ(AudioDeviceCreateIOProcIDWithBlock(proc, engine.aggregate, engine.queue,
                  [&](const AudioTimeStamp& now, const AudioBufferList&, AudioBufferList&) { stamps.push_back(now); }),
        kAudioHardwareNoError);
    ASSERT_EQ(AudioDeviceStart(engine.aggregate, proc), kAudioHardwareNoError);
    world->runCycle();
    world->runCycle();
    ASSERT_EQ(stamps.size(), 2u);
    EXPECT_NE(stamps[0].mFlags & kAudioTimeStampHostTimeValid, 0u);
    const auto step = AudioConvertHostTimeToNanos(stamps[1].mHostTime - stamps[0].mHostTime);
    EXPECT_NEAR(static_cast<double>(step), 512.0 / 48000.0 * 1e9, 1000.0);
    EXPECT_EQ(AudioGetCurrentHostTime(), stamps[1].mHostTime);
}

// An aggregate of many subdevices: the IOProc sees one input and one output
// buffer per subdevice, each the subdevice's width and the cycle's length,
// and what it writes to output stream i plays on subdevice i.
class WideAggregate : public AudioSemantics, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(WideAggregate, IOProcSeesEveryStreamAndEachPlaysOnItsDevice)
{
    const std::size_t count = GetParam();
    std::vector<std::string> uids;
    nlohmann::json subdevices = nlohmann::json::array();
    for (std::size_t i = 0; i < count; ++i) {
        uids.push_back("interface" + std::to_string(i));
        addDevice(uids.back(), kAudioDeviceTransportTypeUSB, 2, 1);
        subdevices.push_back({{"uid", uids.back()}, {"drift", true}});
    }
    AudioObjectID aggregate = 0;
    ASSERT_EQ(AudioHardwareCreateAggregateDevice({{"uid", "wide.aggregate"}, {"name", "Wide"}, {"private", true},
                                                     {"master", uids.front()}, {"subdevices", subdevices}},
                  aggregate),
        kAudioHardwareNoError);
    std::vector<std::uint32_t> inputChannels, outputChannels;
    auto queue = std::make_shared<platform::dispatch::SerialQueue>("test.wide");
    AudioDeviceIOProcID proc;
    ASSERT_EQ(AudioDeviceCreateIOProcIDWithBlock(proc, aggregate, queue,
                  [&](const AudioTimeStamp&, const AudioBufferList& input, AudioBufferList& output) {
                      inputChannels.clear();
                      outputChannels.clear();
                      for (const auto& b : input) {
                          inputChannels.push_back(b.mNumberChannels);
                          EXPECT_EQ(b.mDataByteSize, 512u * 4u * b.mNumberChannels);
                      }
                      for (std::uint32_t s = 0; s < output.mNumberBuffers; ++s) {
                          AudioBuffer& b = output[s];
                          outputChannels.push_back(b.mNumberChannels);
                          auto* samples = static_cast<float*>(b.mData);
                          const std::size_t n = b.mDataByteSize / 4;
                          for (std::size_t k = 0; k < n; ++k) samples[k] = 0.01f * float(s + 1);
                      }
                  }),
        kAudioHardwareNoError);
    ASSERT_EQ(AudioDeviceStart(aggregate, proc), kAudioHardwareNoError);
    world->advance(0.3);
    EXPECT_EQ(inputChannels, std::vector<std::uint32_t>(count, 1));
    EXPECT_EQ(outputChannels, std::vector<std::uint32_t>(count, 2));
    for (std::size_t i = 0; i < count; ++i)
        EXPECT_NEAR(world->probe(uids[i], 1000, 0.1).peak, 0.01 * double(i + 1), 1e-6) << uids[i];
}

// Up to eight streams take the IOProc's buffer lists from the stack, more
// from the heap.
INSTANTIATE_TEST_SUITE_P(Subdevices, WideAggregate, ::testing::Values(2u, 8u, 9u, 12u));

// A client that never answers its cycles: the world waits until the deadline,
// counts the miss and plays silence for that IOProc.
class SilentClient final : public WorldClientSink {
public:
    void propertiesChanged(std::uint64_t, AudioObjectID, const std::vector<AudioObjectPropertyAddress>&) override {}
    void workspaceEvent(std::uint64_t, const WorkspaceEvent&) override {}
    void ioCycle(const std::shared_ptr<IOCycle>& cycle) override
    {
        // Fill output but never complete: the world must not use it.
        std::fill(cycle->outputData.begin(), cycle->outputData.end(), 0.9f);
    }
};

TEST_F(AudioSemantics, MissedDeadlineGivesSilenceAndIsCounted)
{
    const auto client = world->connect(std::make_shared<SilentClient>());
    ASSERT_NO_FATAL_FAILURE(startIOProcOnTappedPlayer(client, "late.aggregate"));
    for (int i = 0; i < 30; ++i) world->runCycle(std::chrono::steady_clock::now());
    EXPECT_EQ(world->statistics().missedDeadlines, 30u);
    // The tapped process stays muted while its tap is read, and the late
    // output is never mixed.
    EXPECT_LT(world->probe(speakers, 440).level, 1e-6);
    EXPECT_LT(world->probe(speakers, 440).peak, 1e-6);
    world->disconnect(client);
    EXPECT_NEAR(heard(speakers, 440).level, 0.5, tolerance);
}

// A client that answers each cycle only while the world hands it the next
// one, passing the tap's audio (the last input stream) through.
class NextCycleClient final : public WorldClientSink {
public:
    void propertiesChanged(std::uint64_t, AudioObjectID, const std::vector<AudioObjectPropertyAddress>&) override {}
    void workspaceEvent(std::uint64_t, const WorkspaceEvent&) override {}
    void ioCycle(const std::shared_ptr<IOCycle>& cycle) override
    {
        if (previous_) {
            const std::size_t n = previous_->outputData.size();
            std::copy(previous_->inputData.end() - static_cast<std::ptrdiff_t>(n), previous_->inputData.end(),
                previous_->outputData.begin());
            previous_->complete();
        }
        previous_ = cycle;
    }

private:
    std::shared_ptr<IOCycle> previous_;
};

// A client that answers each cycle at once with the tap's audio (the last
// input stream) times its gain, as a tap worker renders an application.
class GainClient final : public WorldClientSink {
public:
    explicit GainClient(float gain) : gain_(gain) {}
    void propertiesChanged(std::uint64_t, AudioObjectID, const std::vector<AudioObjectPropertyAddress>&) override {}
    void workspaceEvent(std::uint64_t, const WorkspaceEvent&) override {}
    void ioCycle(const std::shared_ptr<IOCycle>& cycle) override
    {
        const std::size_t n = cycle->outputData.size();
        for (std::size_t i = 0; i < n; ++i)
            cycle->outputData[i] = cycle->inputData[cycle->inputData.size() - n + i] * gain_;
        cycle->complete();
    }

private:
    float gain_;
};

// A tap worker that dies while the service keeps holds leaves its muted
// application silent until a replacement reads it, and a replacement takes
// over without the direct path being heard in between.
TEST_F(AudioSemantics, ATapWhoseReaderEndsStaysHeldUntilAReplacementReadsIt)
{
    world->holdTapsOfEndedClients();
    const auto player = addToneProcess("com.example.player", 440, 0.5);
    const auto muted = world->connect(std::make_shared<GainClient>(0.0f));
    ASSERT_NO_FATAL_FAILURE(startIOProcOnTapOf(muted, player, "muted.aggregate"));
    EXPECT_LT(heard(speakers, 440).peak, 1e-6);

    world->disconnect(muted);
    EXPECT_LT(heard(speakers, 440).peak, 1e-6) << "held while no one reads it";
    EXPECT_EQ(world->heldTapNames(), std::vector<std::string>{"Tolvan test"});

    const auto replacement = world->connect(std::make_shared<GainClient>(0.5f));
    ASSERT_NO_FATAL_FAILURE(startIOProcOnTapOf(replacement, player, "replacement.aggregate"));
    EXPECT_NEAR(heard(speakers, 440).level, 0.25, tolerance) << "the replacement alone";
    EXPECT_TRUE(world->heldTapNames().empty()) << "taken over";
    world->disconnect(replacement);
    EXPECT_LT(heard(speakers, 440).peak, 1e-6) << "the replacement's own tap held now";

    // The keeper lets the application go: heard again from the next cycle.
    world->releaseHeldTaps("Tolvan test");
    world->runCycle();
    EXPECT_NEAR(world->probe(speakers, 440, 512 / 48000.0).peak, 0.5, tolerance);
    EXPECT_TRUE(world->heldTapNames().empty());
}

// Only a tap that is being read is held, and a hold ends with the last of
// its processes.
TEST_F(AudioSemantics, OnlyATapBeingReadIsHeldAndOnlyWhileItsProcessesLast)
{
    world->holdTapsOfEndedClients();
    const auto stopped = world->connect(std::make_shared<GainClient>(0.0f));
    const auto first = addToneProcess("com.example.player", 440, 0.5);
    ASSERT_NO_FATAL_FAILURE(startIOProcOnTapOf(stopped, first, "stopped.aggregate"));
    const auto described = world->describe();
    for (const auto& proc : described.at("ioProcs"))
        ASSERT_EQ(world->stopIOProc(stopped, proc["device"].get<AudioObjectID>(),
                      AudioDeviceIOProcID{proc["id"].get<std::uint64_t>()}),
            kAudioHardwareNoError);
    world->disconnect(stopped);
    EXPECT_TRUE(world->heldTapNames().empty());
    EXPECT_NEAR(heard(speakers, 440).level, 0.5, tolerance);

    const auto ended = world->connect(std::make_shared<GainClient>(0.0f));
    ASSERT_NO_FATAL_FAILURE(startIOProcOnTapOf(ended, first, "ended.aggregate"));
    world->disconnect(ended);
    EXPECT_EQ(world->heldTapNames().size(), 1u);
    world->removeProcess(first);
    world->runCycle();
    EXPECT_TRUE(world->heldTapNames().empty());
}

// A client whose answers wait where only the world's own look finds them (a
// socket whose reader has not been scheduled yet).
class UnreadAnswerClient final : public WorldClientSink {
public:
    void propertiesChanged(std::uint64_t, AudioObjectID, const std::vector<AudioObjectPropertyAddress>&) override {}
    void workspaceEvent(std::uint64_t, const WorkspaceEvent&) override {}
    void ioCycle(const std::shared_ptr<IOCycle>& cycle) override { unread_.push_back(cycle); }
    void collectAnswers() override
    {
        for (const auto& cycle : unread_) {
            std::fill(cycle->outputData.begin(), cycle->outputData.end(), 0.25f);
            cycle->complete();
        }
        unread_.clear();
    }

private:
    std::vector<std::shared_ptr<IOCycle>> unread_;
};

TEST_F(AudioSemantics, AnAnswerNotYetReadIsCollectedWhenItsCycleIsDue)
{
    const auto client = world->connect(std::make_shared<UnreadAnswerClient>());
    AudioDeviceIOProcID proc;
    ASSERT_EQ(world->createIOProc(client, device(speakers), proc), kAudioHardwareNoError);
    ASSERT_EQ(world->startIOProc(client, device(speakers), proc), kAudioHardwareNoError);
    for (int i = 0; i < 30; ++i) world->runCycle(std::chrono::steady_clock::now());
    for (int i = 0; i < 30; ++i) world->runPipelinedCycle(std::chrono::steady_clock::duration::zero());
    EXPECT_EQ(world->statistics().missedDeadlines, 0u);
    EXPECT_EQ(world->statistics().ioCycles, 59u);
    EXPECT_NEAR(world->probe(speakers, 440).peak, 0.25, 1e-6);
    world->disconnect(client);
}

// The real-time host plays an IOProc's output a cycle after handing out its
// input: an answer that is back by the time the next cycle is mixed is heard
// (a cycle late), where the same answer misses a cycle that must be answered
// before it is mixed itself.
TEST_F(AudioSemantics, PipelinedCycleHearsAnAnswerThatComesDuringTheNextCycle)
{
    const auto client = world->connect(std::make_shared<NextCycleClient>());
    ASSERT_NO_FATAL_FAILURE(startIOProcOnTappedPlayer(client, "next.aggregate"));

    for (int i = 0; i < 30; ++i) world->runCycle(std::chrono::steady_clock::now());
    EXPECT_EQ(world->statistics().missedDeadlines, 30u);
    EXPECT_LT(world->probe(speakers, 440).peak, 1e-6);

    // No time to answer at all: only the answer's being back by the next mix
    // counts.
    for (int i = 0; i < 30; ++i) world->runPipelinedCycle(std::chrono::steady_clock::duration::zero());
    // The last cycle of the same-cycle runs was answered too late for it.
    EXPECT_EQ(world->statistics().missedDeadlines, 30u);
    EXPECT_EQ(world->statistics().ioCycles, 59u);
    EXPECT_NEAR(world->probe(speakers, 440).level, 0.5, tolerance);
    world->disconnect(client);
}

// A real-time world writes finished recordings away from its cycle clock;
// the recording still counts as running until its file is complete.
TEST(RealTimeRecording, RecordingIsCompleteOnDiskOnceItStopsRunning)
{
    TempDir folder;
    World world(World::ClockMode::realTime, 48000, 512);
    world.addDefaultHardware();
    ProcessSpec spec;
    spec.bundleID = "com.example.player";
    spec.signal = ProcessSignal::sine(440, 0.5);
    world.addProcess(spec);
    const auto path = folder.path() / "speakers.wav";
    world.startRecording("BuiltInSpeakerDevice", path, 0.1);
    EXPECT_THROW(world.startRecording("BuiltInSpeakerDevice", folder.path() / "again.wav", 0.1), WorldError);
    ASSERT_TRUE(eventually([&] {
        world.runCycle();
        return !world.isRecording("BuiltInSpeakerDevice");
    }));
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.frames, 4800);
    EXPECT_EQ(info.channels, 2);
    std::vector<float> audio(static_cast<std::size_t>(info.frames) * 2);
    EXPECT_EQ(sf_readf_float(file, audio.data(), info.frames), info.frames);
    sf_close(file);
    EXPECT_NEAR(*std::max_element(audio.begin(), audio.end()), 0.5f, 0.01f);
}

} // namespace
} // namespace coreaudio_test
