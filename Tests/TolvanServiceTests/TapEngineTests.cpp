#include "TapWorker/TolvanTapProvider.hpp"

#include "CapturedLog.hpp"
#include "SimulatedWorld.hpp"


#include "Simulated/AudioHost/PropertyHardware.hpp"
#include "Simulated/AudioHost/PropertyTranslation.hpp"

#include "TestSupport/Eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

namespace tolvan {
namespace {

namespace audio = platform::audio;
using test::CapturedLog;

constexpr double tolerance = 0.01;
const std::string player = "com.example.player";

class TapEngine : public test::SimulatedWorld {
protected:
    TapEngine()
    {
        provider = TolvanTapProvider::make(hardware, hardware);
        provider->render = [this](const std::string& bundleID, std::span<float* const> channels, std::int64_t frames,
                               std::uint64_t) {
            renderedFor = bundleID;
            renderedFrames = frames;
            for (float* channel : channels)
                for (std::int64_t f = 0; f < frames; ++f) channel[f] *= gain;
        };
        provider->onStreamFormat = [this](double rate) { streamRates.push_back(rate); };
    }

    std::shared_ptr<TolvanTapHandle> create(const std::string& bundleID = player)
    {
        return std::dynamic_pointer_cast<TolvanTapHandle>(provider->createTap(bundleID));
    }

    void faults(std::set<audio::WorldFaults::Operation> refused, std::vector<audio::WorldFaults::RefusedWrite> writes = {})
    {
        audio::WorldFaults f;
        f.refusedOperations = std::move(refused);
        f.refusedWrites = std::move(writes);
        world->setFaults(f);
    }

    bool nothingBuilt() { return count("taps") == 0 && aggregateCount() == 0 && count("ioProcs") == 0; }

    CapturedLog log;
    std::shared_ptr<TolvanTapProvider> provider;
    float gain = 0.5f;
    std::string renderedFor;
    std::int64_t renderedFrames = 0;
    std::vector<double> streamRates;
};

TEST_F(TapEngine, ToneIsCapturedRenderedAndPlayedThroughTheAggregateWithoutADirectCopy)
{
    addTone(player, 440, 0.5);
    ASSERT_NEAR(heard(speakers, 440), 0.5, tolerance);

    const auto handle = create();
    ASSERT_NE(handle, nullptr);
    EXPECT_NEAR(heard(speakers, 440), 0.25, tolerance) << "the render gain alone, no direct path on top";
    EXPECT_EQ(renderedFor, player);
    EXPECT_EQ(renderedFrames, 128);
    EXPECT_GT(handle->ioCallbackCount.load(), 0u);
    EXPECT_GT(handle->rawAudioCallbackCount.load(), 0u);
    EXPECT_EQ(handle->tapBufferFrames.load(), 128);
    EXPECT_EQ(handle->outputBufferFrames.load(), 128);
    EXPECT_EQ(streamRates, std::vector<double>{48000});
    EXPECT_EQ(handle->sampleRate, 48000);
    EXPECT_EQ(handle->sourceDeviceUID, speakers);
    EXPECT_EQ(handle->targetDeviceUID, speakers);
    EXPECT_EQ(provider->targetDevice(player), speakers);
    EXPECT_EQ(provider->liveHandle(player), handle);

    // Level: a sine of peak 0.25 has an RMS of 0.177; normalized x 3.
    EXPECT_NEAR(provider->level(player), 0.25 / std::sqrt(2.0) * 3, 0.02);

    EXPECT_TRUE(log.contains("tolvan: " + player + " tap quantum 512 -> 128 frames (requested 128, accepted true)"));
    EXPECT_TRUE(log.contains("tolvan: " + player + " stream layout tap[2ch] output[2ch] at 48000 Hz"));
    EXPECT_TRUE(log.contains("tolvan: engaged " + player + " over 1 process(es) using mixdown-compensated -> target "
        + speakers + " (tap " + std::to_string(handle->tapID) + ", aggregate " + std::to_string(handle->aggregateID)
        + ")"));

    provider->destroyTap(handle);
    EXPECT_TRUE(nothingBuilt());
    EXPECT_EQ(provider->liveHandle(player), nullptr);
    EXPECT_EQ(provider->level(player), 0.0f);
    EXPECT_EQ(provider->targetDevice(player), "");
    EXPECT_NEAR(heard(speakers, 440), 0.5, tolerance) << "direct path restored";
    EXPECT_TRUE(log.contains("tolvan: disengaged " + player + "; direct path restored"));
}

struct FormCase {
    std::uint32_t sourceChannels;
    bool routed; // played on another device than the default output
    const char* form;
    float compensation;
};

class TapForms : public TapEngine, public ::testing::WithParamInterface<FormCase> {};

// A mixdown of an N-channel device arrives scaled by 2/N; the compensation
// restores the application's own level.
TEST_P(TapForms, CompensationRestoresUnityLevel)
{
    const auto c = GetParam();
    gain = 1.0f;
    addDevice("main", audio::kAudioDeviceTransportTypeUSB, c.sourceChannels);
    world->setDefaultDevice(audio::World::DefaultRole::output, "main");
    addDevice("other");
    if (c.routed) provider->routeFor = [](const std::string&) { return std::string("other"); };
    addTone(player, 440, 0.4, {"main"});

    const auto handle = create();
    ASSERT_NE(handle, nullptr);
    EXPECT_STREQ(handle->tapForm.c_str(), c.form);
    EXPECT_EQ(handle->tapGainCompensation, c.compensation);
    const std::string target = c.routed ? "other" : "main";
    EXPECT_EQ(handle->targetDeviceUID, target);
    EXPECT_NEAR(heard(target, 440), 0.4, tolerance);
    // Only a device's stream is taken from a source, the device it is the
    // stream of (here where the application plays, the surround default
    // output included); a mixdown is of the application's streams wherever
    // they play.
    const auto messages = log.messages();
    const bool deviceStream = std::string(c.form) == TolvanTapHandle::deviceStreamForm;
    const std::string form
        = std::string("using ") + c.form + (deviceStream ? ", source main" : "") + " -> target " + target;
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const std::string& m) {
        return m.rfind("tolvan: engaged ", 0) == 0 && m.find(form + " (") != std::string::npos;
    })) << form;
    if (c.routed) {
        EXPECT_LT(world->probe("main", 440).level, 1e-6) << "muted where it played before";
    }
    provider->destroyTap(handle);
}

INSTANTIATE_TEST_SUITE_P(Forms, TapForms,
    ::testing::Values(FormCase{2, false, "mixdown-compensated", 1.0f}, FormCase{8, false, "device-stream", 1.0f},
        FormCase{1, false, "mixdown-compensated", 1.0f}, FormCase{2, true, "device-stream", 1.0f},
        FormCase{6, true, "device-stream", 1.0f}));

TEST_F(TapEngine, RefusedDeviceStreamTapFallsBackToTheCompensatedMixdown)
{
    gain = 1.0f;
    addDevice("main", audio::kAudioDeviceTransportTypeUSB, 4);
    world->setDefaultDevice(audio::World::DefaultRole::output, "main");
    addDevice("other");
    provider->routeFor = [](const std::string&) { return std::string("other"); };
    addTone(player, 440, 0.4);
    faults({audio::WorldFaults::Operation::createDeviceStreamTap});

    const auto handle = create();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->tapForm, "mixdown-compensated");
    EXPECT_EQ(handle->tapGainCompensation, 2.0f);
    EXPECT_NEAR(heard("other", 440), 0.4, tolerance);
    provider->destroyTap(handle);
}

TEST_F(TapEngine, UnpluggedRoutePlaysOnTheDefaultOutput)
{
    addTone(player, 440, 0.4);
    provider->routeFor = [](const std::string&) { return std::string("headphones"); };
    const auto handle = create();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->targetDeviceUID, speakers);
    EXPECT_TRUE(log.contains("tolvan: " + player + " target device headphones is gone; playing on default until it returns"));
    provider->destroyTap(handle);
}

// Outputs that keep their own buffer size; the log says which kind each is
// (a virtual output is no wireless one).
TEST_F(TapEngine, WirelessVirtualAndAggregateOutputsKeepTheirBufferSize)
{
    const std::pair<std::uint32_t, const char*> cases[] = {
        {audio::kAudioDeviceTransportTypeBluetooth, "wireless"},
        {audio::kAudioDeviceTransportTypeVirtual, "virtual output's"},
        {audio::kAudioDeviceTransportTypeAggregate, "aggregate output's"},
    };
    addTone(player, 440, 0.4);
    for (const auto& [transport, owner] : cases) {
        SCOPED_TRACE(owner);
        const std::string uid = std::string("kept-") + std::to_string(transport);
        addDevice(uid, transport);
        world->setDefaultDevice(audio::World::DefaultRole::output, uid);
        const auto handle = create();
        ASSERT_NE(handle, nullptr);
        EXPECT_TRUE(log.contains("tolvan: " + player + " retaining " + owner + " tap quantum 512 frames"));
        EXPECT_EQ(handle->tapBufferFrames.load(), 512);
        provider->destroyTap(handle);
    }
}

TEST_F(TapEngine, MicrophoneOfTheTargetIsNeverOpened)
{
    addDevice("usb-headset", audio::kAudioDeviceTransportTypeUSB, 2, 1);
    world->setDefaultDevice(audio::World::DefaultRole::output, "usb-headset");
    addTone(player, 440, 0.4);
    const auto handle = create();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->tapChannels, 2u) << "the tap's two channels, not the headset's mono input before them";
    EXPECT_TRUE(log.contains("tolvan: " + player + " stream layout tap[2ch] output[2ch] at 48000 Hz"));
    EXPECT_NEAR(heard("usb-headset", 440), 0.2, tolerance) << "the tone, through the render gain";
    provider->destroyTap(handle);
}

TEST_F(TapEngine, WideTapIsReadInsteadOfAStereoMicrophoneOfTheTarget)
{
    gain = 1.0f;
    addDevice("surround", audio::kAudioDeviceTransportTypeUSB, 6);
    world->setDefaultDevice(audio::World::DefaultRole::output, "surround");
    addDevice("headset", audio::kAudioDeviceTransportTypeUSB, 2, 2);
    provider->routeFor = [](const std::string&) { return std::string("headset"); };
    addTone(player, 440, 0.4, {"surround"});
    const auto handle = create();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->tapForm, "device-stream");
    EXPECT_EQ(handle->tapChannels, 6u) << "the surround device's stream, not the headset's stereo input";
    EXPECT_TRUE(log.contains("tolvan: " + player + " stream layout tap[6ch] output[2ch] at 48000 Hz"));
    EXPECT_NEAR(heard("headset", 440), 0.4, tolerance);
    provider->destroyTap(handle);
}

TEST_F(TapEngine, ApplicationWithoutAudioIsDeferredAndLoggedOncePerRun)
{
    const std::string line = "tolvan: no running audio process for " + player + "; engagement deferred";
    EXPECT_EQ(create(), nullptr);
    EXPECT_EQ(create(), nullptr);
    EXPECT_EQ(log.count(line), 1u);

    const auto process = addTone(player, 440, 0.4);
    const auto handle = create();
    ASSERT_NE(handle, nullptr);
    provider->destroyTap(handle);
    world->removeProcess(process);
    EXPECT_EQ(create(), nullptr);
    EXPECT_EQ(log.count(line), 2u);
}

TEST_F(TapEngine, NoOutputAtAllIsRefused)
{
    addTone(player, 440, 0.4);
    world->removeDevice(speakers);
    EXPECT_EQ(create(), nullptr);
    EXPECT_TRUE(log.contains("tolvan: no output device available for " + player));
}

struct FailureCase {
    const char* name;
    std::set<audio::WorldFaults::Operation> operations;
    std::vector<audio::WorldFaults::RefusedWrite> writes;
    std::string logPrefix;
};

class TapEngineFailures : public TapEngine, public ::testing::WithParamInterface<FailureCase> {};

// Every failed step tears down what was built before it.
TEST_P(TapEngineFailures, LeaveNothingBehind)
{
    const auto process = addTone(player, 440, 0.4);
    (void)process;
    faults(GetParam().operations, GetParam().writes);
    EXPECT_EQ(create(), nullptr);
    EXPECT_TRUE(nothingBuilt());
    EXPECT_EQ(provider->liveHandle(player), nullptr);
    bool found = false;
    for (const auto& m : log.messages()) found = found || m.rfind(GetParam().logPrefix, 0) == 0;
    EXPECT_TRUE(found) << GetParam().logPrefix;
    world->setFaults({});
    EXPECT_NEAR(heard(speakers, 440), 0.4, tolerance) << "still on its direct path";
}

const std::string status = std::to_string(audio::kAudioHardwareIllegalOperationError);

INSTANTIATE_TEST_SUITE_P(Steps, TapEngineFailures,
    ::testing::Values(
        FailureCase{"tap", {audio::WorldFaults::Operation::createTap}, {},
            "tolvan: tap create failed for " + player + " (" + status + "); system audio permission needed (G4)"},
        FailureCase{"aggregate", {audio::WorldFaults::Operation::createAggregate}, {},
            "tolvan: aggregate create failed for " + player + " (" + status + ")"},
        FailureCase{"ioProc", {audio::WorldFaults::Operation::createIOProc}, {},
            "tolvan: IO proc create failed for " + player + " (" + status + ")"},
        FailureCase{"isolation", {}, {{audio::kAudioDevicePropertyIOProcStreamUsage, ""}},
            "tolvan: could not isolate process-tap input for " + player + "; refusing microphone-capable aggregate"},
        FailureCase{"start", {audio::WorldFaults::Operation::startDevice}, {},
            "tolvan: device start failed for " + player + " (" + status + ")"}),
    [](const auto& info) { return info.param.name; });

// How many of the render buffer's leading samples lie in pages that hold
// memory of their own: what a cycle may write without a page fault.
std::size_t readySamples(const TolvanTapHandle& handle)
{
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const auto& buffer = handle.renderBuffer;
    const std::size_t pages = (buffer.size() * sizeof(float) + page - 1) / page;
    std::vector<unsigned char> flags(pages, 0);
    if (::mincore(const_cast<float*>(buffer.data()), pages * page, flags.data()) != 0) return 0;
    std::size_t resident = 0;
    while (resident < pages && (flags[resident] & 1) != 0) ++resident;
    return std::min(buffer.size(), resident * page / sizeof(float));
}

TEST_F(TapEngine, ALongerCycleLengthIsMadeReadyBeforeAnyCycleRunsAtIt)
{
    addTone(player, 440, 0.5);
    const auto handle = create();
    ASSERT_NE(handle, nullptr);
    const std::size_t channels = handle->renderChannels;
    EXPECT_GE(readySamples(*handle), channels * 128) << "today's cycle length is ready before the first cycle";
    const std::size_t longest = handle->renderBuffer.size() / channels;
    ASSERT_GE(longest, 2048u) << "room for cycles much longer than today's";
    EXPECT_LT(readySamples(*handle), channels * longest) << "the room for the longest cycle takes memory only once needed";

    // The private device announces a longer cycle; the clock stands still,
    // so no cycle runs at it until the world advances.
    const auto cycles = handle->ioCallbackCount.load();
    ASSERT_TRUE(audio::translation::setBufferFrames(*hardware, static_cast<std::int64_t>(longest), handle->aggregateID));
    EXPECT_TRUE(eventually([&] { return readySamples(*handle) >= channels * longest; }))
        << "ready for " << readySamples(*handle) / channels << " frames of " << longest;
    EXPECT_EQ(handle->ioCallbackCount.load(), cycles);
    EXPECT_EQ(handle->tapBufferFrames.load(), 128);

    // And it plays on as before.
    EXPECT_NEAR(heard(speakers, 440), 0.25, tolerance);
    provider->destroyTap(handle);
    EXPECT_TRUE(nothingBuilt());
}

TEST_F(TapEngine, StreamFormatIsToldEvenWhenALaterStepFails)
{
    addTone(player, 440, 0.4);
    faults({audio::WorldFaults::Operation::startDevice});
    EXPECT_EQ(create(), nullptr);
    EXPECT_EQ(streamRates, std::vector<double>{48000});
}

TEST_F(TapEngine, ForeignHandleIsIgnored)
{
    addTone(player, 440, 0.4);
    const auto handle = create();
    ASSERT_NE(handle, nullptr);
    provider->destroyTap(std::make_shared<TapObject>());
    provider->destroyTap(nullptr);
    EXPECT_EQ(provider->liveHandle(player), handle);
    EXPECT_NEAR(heard(speakers, 440), 0.2, tolerance);
    provider->retireReplacedTap(handle);
    EXPECT_TRUE(nothingBuilt());
    // A retired tap's application plays through its replacement, not directly.
    EXPECT_TRUE(log.contains("tolvan: disengaged " + player + "; its replacement plays it"));
    EXPECT_FALSE(log.contains("direct path restored"));
}

// A destroyed tap's handle is freed once its last holder lets go, cycles
// included, and then off the I/O thread.
TEST_F(TapEngine, DestroyedTapIsFreedOnceLetGo)
{
    addTone(player, 440, 0.4);
    auto handle = create();
    ASSERT_NE(handle, nullptr);
    const std::weak_ptr<TolvanTapHandle> weak = handle;
    provider->destroyTap(handle);
    handle.reset();
    world->advance(0.05);
    EXPECT_TRUE(eventually([&] { return weak.expired(); }));
}

TEST_F(TapEngine, CycleQueuedAfterTheProviderIsGoneDoesNothing)
{
    addTone(player, 440, 0.4);
    auto handle = create();
    ASSERT_NE(handle, nullptr);
    const auto cycles = handle->ioCallbackCount.load();
    provider.reset(); // the owner forgot to destroy the tap
    world->advance(0.1);
    EXPECT_EQ(handle->ioCallbackCount.load(), cycles);
}

} // namespace
} // namespace tolvan
