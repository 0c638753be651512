#include "TapWorker/TolvanTapProvider.hpp"

#include "Platform/Audio/AudioCycle.hpp"

#include "TestSupport/AllocationCounter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tolvan {
namespace {

namespace audio = platform::audio;

// One side of a cycle: a channel each, as the graph's ports hand them, with
// guard samples after each so an overrun shows.
struct Channels {
    static constexpr float guard = 99.0f;
    static constexpr std::size_t guards = 4;

    std::vector<std::vector<float>> storage;
    std::vector<float*> pointers;
    std::vector<const float*> readers; // the same, as a cycle reads its input

    Channels(std::size_t channels, std::size_t frames, float fill = 7.0f)
    {
        for (std::size_t c = 0; c < channels; ++c) {
            std::vector<float> data(frames + guards, guard);
            std::fill_n(data.begin(), frames, fill);
            storage.push_back(std::move(data));
        }
        for (auto& data : storage) pointers.push_back(data.data());
        readers.assign(pointers.begin(), pointers.end());
    }
    float at(std::size_t channel, std::size_t frame) const { return storage[channel][frame]; }
    bool guardsIntact() const
    {
        for (const auto& s : storage)
            for (std::size_t i = s.size() - guards; i < s.size(); ++i)
                if (s[i] != guard) return false;
        return true;
    }
};

// Left and right of frame f: (f + 1) / 100 and -(f + 1) / 200.
Channels stereoRamp(std::size_t frames)
{
    Channels c(2, frames);
    for (std::size_t f = 0; f < frames; ++f) {
        c.storage[0][f] = static_cast<float>(f + 1) * 0.01f;
        c.storage[1][f] = -static_cast<float>(f + 1) * 0.005f;
    }
    return c;
}

class TapCycle : public ::testing::Test {
protected:
    static constexpr std::size_t room = 64;

    // Sized before the first cycle, as createTap sizes it for the largest
    // buffer the device may carry.
    TapCycle() { handle.renderBuffer.assign(2 * room, 0.0f); }

    TolvanTapHandle handle{"com.example.player"};
    TolvanTapProvider::RenderFunction render;

    void run(Channels& in, Channels& out, std::size_t frames, std::uint64_t hostTime = 1000)
    {
        audio::AudioCycle cycle;
        cycle.input = in.readers;
        cycle.output = out.pointers;
        cycle.frames = static_cast<std::uint32_t>(frames);
        cycle.hostTime = hostTime;
        TolvanTapProvider::runCycle(handle, render, cycle);
    }
};

TEST_F(TapCycle, StereoGoesToTheFirstTwoChannelsAndTheRestIsSilent)
{
    auto in = stereoRamp(4);
    Channels out(4, 4);
    run(in, out, 4);
    for (std::size_t f = 0; f < 4; ++f) {
        EXPECT_FLOAT_EQ(out.at(0, f), (f + 1) * 0.01f);
        EXPECT_FLOAT_EQ(out.at(1, f), -static_cast<float>(f + 1) * 0.005f);
        EXPECT_EQ(out.at(2, f), 0.0f);
        EXPECT_EQ(out.at(3, f), 0.0f);
    }
    EXPECT_TRUE(out.guardsIntact());
    EXPECT_EQ(handle.tapBufferFrames.load(), 4);
    EXPECT_EQ(handle.outputBufferFrames.load(), 4);
    EXPECT_EQ(handle.ioCallbackCount.load(), 1u);
    EXPECT_EQ(handle.rawAudioCallbackCount.load(), 1u);
}

TEST_F(TapCycle, MonoTapFillsBothSidesAndMonoOutputTakesTheirMean)
{
    Channels in(1, 3, 0.4f);
    Channels stereo(2, 3);
    run(in, stereo, 3);
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t f = 0; f < 3; ++f) EXPECT_FLOAT_EQ(stereo.at(c, f), 0.4f);

    auto ramp = stereoRamp(3);
    Channels mono(1, 3);
    run(ramp, mono, 3);
    for (std::size_t f = 0; f < 3; ++f) EXPECT_FLOAT_EQ(mono.at(0, f), ((f + 1) * 0.01f - (f + 1) * 0.005f) * 0.5f);
    EXPECT_TRUE(mono.guardsIntact());
}

// A device with no channels (a Bluetooth output that reports none) still
// has its application's level metered, and counts no cycle with output.
TEST_F(TapCycle, ADeviceWithoutChannelsIsMeteredAndCountsNoOutput)
{
    auto in = stereoRamp(4);
    Channels none(0, 4);
    run(in, none, 4);
    EXPECT_GT(handle.level.load(), 0.0f);
    EXPECT_EQ(handle.ioCallbackCount.load(), 0u);
    EXPECT_EQ(handle.outputBufferFrames.load(), 0);
    EXPECT_EQ(handle.rawAudioCallbackCount.load(), 1u);
}

// The device reads its port's one buffer each cycle, also while a cycle
// this process finishes late is under way (a loaded machine): until the
// render is done the buffer holds the last finished cycle, never the
// capture as it was played. The capture written there first and rendered
// in place was heard for such a cycle at full level, the application muted
// or turned down (a burst of a graph cycle in the restart tests, once in
// ten runs under load).
TEST_F(TapCycle, CompensationScalesTheCaptureAndTheDeviceHoldsOnlyRenderedAudio)
{
    handle.tapGainCompensation = 4.0f;
    std::vector<std::uint64_t> hostTimes;
    Channels in(2, 2, 0.1f);
    Channels out(2, 2, 0.0f); // the last finished cycle: muted
    render = [&](const std::string& bundleID, std::span<float* const> channels, std::int64_t frames,
                 std::uint64_t hostTime) {
        EXPECT_EQ(bundleID, "com.example.player");
        EXPECT_EQ(frames, 2);
        ASSERT_EQ(channels.size(), 2u);
        EXPECT_FLOAT_EQ(channels[0][0], 0.4f) << "the capture, compensated";
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t f = 0; f < 2; ++f)
                EXPECT_EQ(out.at(c, f), 0.0f) << "the device hears the capture before its render, channel " << c;
        hostTimes.push_back(hostTime);
        for (float* channel : channels)
            for (std::int64_t f = 0; f < frames; ++f) channel[f] *= 0.5f;
    };
    run(in, out, 2, 123456);
    EXPECT_FLOAT_EQ(out.at(0, 0), 0.2f);
    EXPECT_FLOAT_EQ(out.at(1, 1), 0.2f);
    EXPECT_TRUE(out.guardsIntact());
    EXPECT_EQ(hostTimes, std::vector<std::uint64_t>{123456});
    EXPECT_NEAR(handle.level.load(), std::fmin(0.2f * 3 * 0.6f, 1.0f), 1e-6) << "first buffer: attack 0.6 of the RMS";
}

// The cycle, the effect chain within it, never takes the slow path of
// denormal numbers: inside the render a product below the smallest normal
// float is zero; the thread's own mode comes back after the cycle.
TEST_F(TapCycle, RendersWithDenormalsFlushedAndGivesTheThreadItsModeBack)
{
    volatile float small = 1e-30f;
    volatile float smaller = 1e-10f;
    ASSERT_NE(small * smaller, 0.0f) << "this thread keeps denormals to begin with";
    float inside = -1.0f;
    render = [&](const std::string&, std::span<float* const>, std::int64_t, std::uint64_t) { inside = small * smaller; };
    Channels in(2, 2, 0.1f);
    Channels out(2, 2);
    run(in, out, 2);
    EXPECT_EQ(inside, 0.0f);
    EXPECT_NE(small * smaller, 0.0f);
}

struct RawCase {
    float sample;
    std::uint64_t counted;
};

class RawAudio : public TapCycle, public ::testing::WithParamInterface<RawCase> {};

TEST_P(RawAudio, CountsOnlyCapturesAboveTheThreshold)
{
    Channels in(2, 8, 0.0f);
    in.storage[1][2] = GetParam().sample;
    Channels out(2, 8);
    run(in, out, 8);
    EXPECT_EQ(handle.rawAudioCallbackCount.load(), GetParam().counted);
    EXPECT_EQ(handle.ioCallbackCount.load(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Peaks, RawAudio,
    ::testing::Values(RawCase{0.0f, 0}, RawCase{0.00002f, 0}, RawCase{-0.00002f, 0}, RawCase{0.0000201f, 1},
        RawCase{-0.5f, 1}));

// Nothing to render still writes the whole output: nobody clears it first.
TEST_F(TapCycle, ACycleWithoutTheTapWritesSilenceAndCountsNothing)
{
    for (const char* why : {"the tap not heard", "no frame"}) {
        const bool heard = std::string(why) == "no frame";
        auto in = heard ? stereoRamp(2) : Channels(0, 2);
        Channels out(2, 2, 5.0f);
        render = [&](const std::string&, std::span<float* const>, std::int64_t, std::uint64_t) {
            ADD_FAILURE() << "rendered with " << why;
        };
        run(in, out, heard ? 0 : 2);
        if (!heard) {
            EXPECT_EQ(out.at(0, 0), 0.0f) << why;
            EXPECT_EQ(out.at(1, 1), 0.0f) << why;
        }
        EXPECT_TRUE(out.guardsIntact()) << why;
    }
    EXPECT_EQ(handle.ioCallbackCount.load(), 0u);
    EXPECT_EQ(handle.tapBufferFrames.load(), 0);
}

// The graph hands the tap over as one channel per port and takes the output
// the same way: every channel lands where it belongs, compensated and
// rendered, and each output port is written whole.
struct PlanarCase {
    const char* name;
    std::uint32_t tapChannels;
    std::uint32_t renderChannels;
    std::uint32_t outputPorts;
    std::size_t rendered; // the channels the render is handed
    // Output port p, frame f, for input channel c holding (c + 1) * (f + 1) / 100.
    float (*expected)(std::uint32_t port, std::uint32_t frame);
};

class PlanarTap : public TapCycle, public ::testing::WithParamInterface<PlanarCase> {};

TEST_P(PlanarTap, PortsMapTheTapsChannelsRendered)
{
    const PlanarCase& c = GetParam();
    constexpr std::uint32_t frames = 5;
    handle.tapChannels = c.tapChannels;
    handle.renderChannels = c.renderChannels;
    handle.renderBuffer.assign(c.renderChannels * room, 0.0f);
    handle.tapGainCompensation = 2.0f;
    Channels in(c.tapChannels, frames), out(c.outputPorts, frames);
    for (std::uint32_t ch = 0; ch < c.tapChannels; ++ch)
        for (std::uint32_t f = 0; f < frames; ++f) in.storage[ch][f] = static_cast<float>((ch + 1) * (f + 1)) / 100.0f;
    std::size_t handed = 0;
    render = [&](const std::string&, std::span<float* const> channels, std::int64_t n, std::uint64_t) {
        handed = channels.size();
        for (float* channel : channels)
            for (std::int64_t f = 0; f < n; ++f) channel[f] *= 0.5f;
    };
    run(in, out, frames);
    EXPECT_EQ(handed, c.rendered);
    for (std::uint32_t p = 0; p < c.outputPorts; ++p)
        for (std::uint32_t f = 0; f < frames; ++f)
            EXPECT_FLOAT_EQ(out.at(p, f), c.expected(p, f)) << "port " << p << ", frame " << f;
    EXPECT_TRUE(out.guardsIntact());
    EXPECT_EQ(handle.tapBufferFrames.load(), frames);
    EXPECT_EQ(handle.ioCallbackCount.load(), 1u);
}

float sampleOf(std::uint32_t channel, std::uint32_t frame) { return static_cast<float>((channel + 1) * (frame + 1)) / 100.0f; }

INSTANTIATE_TEST_SUITE_P(Layouts, PlanarTap,
    ::testing::Values(
        PlanarCase{"StereoToStereo", 2, 2, 2, 2, [](std::uint32_t p, std::uint32_t f) { return sampleOf(p, f); }},
        PlanarCase{"StereoToFourPortsRestSilent", 2, 2, 4, 2,
            [](std::uint32_t p, std::uint32_t f) { return p < 2 ? sampleOf(p, f) : 0.0f; }},
        PlanarCase{"StereoToMonoTakesTheMean", 2, 2, 1, 2,
            [](std::uint32_t, std::uint32_t f) { return (sampleOf(0, f) + sampleOf(1, f)) * 0.5f; }},
        PlanarCase{"MonoToMono", 1, 2, 1, 2, [](std::uint32_t, std::uint32_t f) { return sampleOf(0, f); }},
        PlanarCase{"SurroundToMonoTakesTheMeanOfTheFrontPair", 6, 6, 1, 2,
            [](std::uint32_t, std::uint32_t f) { return (sampleOf(0, f) + sampleOf(1, f)) * 0.5f; }},
        PlanarCase{"SurroundKeepsEveryChannel", 6, 6, 6, 6,
            [](std::uint32_t p, std::uint32_t f) { return sampleOf(p, f); }},
        PlanarCase{"SurroundToStereoOutputIsRenderedAsStereo", 6, 6, 2, 2,
            [](std::uint32_t p, std::uint32_t f) { return sampleOf(p, f); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The buffer size changes while the tap runs (on PipeWire the graph's
// quantum follows what other clients ask): every cycle renders its whole
// buffer without allocating, and one larger than the device promised plays
// what fits and leaves the rest silent.
TEST_F(TapCycle, EveryBufferSizeRendersWholeWithoutAllocating)
{
    ASSERT_TRUE(::test::AllocationCounter::replacesGlobalOperators());
    std::vector<std::int64_t> rendered;
    rendered.reserve(8);
    render = [&](const std::string&, std::span<float* const> channels, std::int64_t frames, std::uint64_t) {
        EXPECT_EQ(channels.size(), 2u);
        rendered.push_back(frames);
    };
    for (const std::uint32_t frames : {4u, 64u, 16u, 1u}) {
        auto in = stereoRamp(frames);
        Channels out(2, frames);
        {
            ::test::AllocationCounter counter;
            run(in, out, frames);
            EXPECT_EQ(counter.allocations(), 0u) << frames << " frames";
        }
        EXPECT_FLOAT_EQ(out.at(0, frames - 1), static_cast<float>(frames) * 0.01f) << frames << " frames";
        EXPECT_TRUE(out.guardsIntact());
        EXPECT_EQ(handle.tapBufferFrames.load(), frames);
    }
    EXPECT_EQ(rendered, (std::vector<std::int64_t>{4, 64, 16, 1}));

    // A mono device renders its right channel in the scratch, which holds
    // no more than that either.
    for (const std::size_t ports : {2u, 1u}) {
        auto larger = stereoRamp(room + 16);
        Channels out(ports, room + 16);
        run(larger, out, room + 16);
        EXPECT_EQ(handle.tapBufferFrames.load(), static_cast<std::int64_t>(room + 16));
        EXPECT_NE(out.at(0, room - 1), 0.0f);
        for (std::size_t p = 0; p < ports; ++p)
            for (std::size_t f = room; f < room + 16; ++f) EXPECT_EQ(out.at(p, f), 0.0f) << p << ", " << f;
        EXPECT_TRUE(out.guardsIntact());
    }
    EXPECT_EQ(handle.renderBuffer.size(), 2 * room);
}

} // namespace
} // namespace tolvan
