#include "TolvanService/TolvanTapProvider.hpp"

#include "Platform/Audio/AudioCycle.hpp"

#include "TestSupport/AllocationCounter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

namespace tolvan {
namespace {

namespace ca = platform::audio;

// Buffers of one cycle with guard samples after each, so an overrun shows.
struct Buffers {
    static constexpr float guard = 99.0f;

    std::vector<std::vector<float>> storage;
    std::vector<ca::AudioBuffer> buffers;

    Buffers(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> channelsAndFrames, float fill = 7.0f)
    {
        for (const auto& [channels, frames] : channelsAndFrames) {
            std::vector<float> data(static_cast<std::size_t>(channels) * frames + 4, guard);
            std::fill(data.begin(), data.end() - 4, fill);
            storage.push_back(std::move(data));
        }
        std::size_t i = 0;
        for (const auto& [channels, frames] : channelsAndFrames) {
            buffers.push_back({channels, static_cast<std::uint32_t>(channels * frames * sizeof(float)),
                storage[i++].data()});
        }
    }
    ca::AudioBufferList list() { return {static_cast<std::uint32_t>(buffers.size()), buffers.data()}; }
    float at(std::size_t buffer, std::size_t index) const { return storage[buffer][index]; }
    bool guardsIntact() const
    {
        for (const auto& s : storage)
            for (std::size_t i = s.size() - 4; i < s.size(); ++i)
                if (s[i] != guard) return false;
        return true;
    }
};

ca::AudioTimeStamp stamp(std::uint64_t hostTime = 1000)
{
    ca::AudioTimeStamp t;
    t.mHostTime = hostTime;
    t.mFlags = ca::timeStampHostTimeValid;
    return t;
}

// Left then right of frame f: f + 1 and -(f + 1) / 2.
Buffers stereoRamp(std::uint32_t frames)
{
    Buffers b({{2, frames}});
    for (std::uint32_t f = 0; f < frames; ++f) {
        b.storage[0][2 * f] = static_cast<float>(f + 1) * 0.01f;
        b.storage[0][2 * f + 1] = -static_cast<float>(f + 1) * 0.005f;
    }
    return b;
}

class TapCycle : public ::testing::Test {
protected:
    static constexpr std::size_t room = 64;

    // Sized before the first cycle, as createTap sizes it for the largest
    // buffer the device may carry.
    TapCycle() { handle.renderBuffer.assign(2 * room, 0.0f); }

    TolvanTapHandle handle{"com.example.player"};
    TolvanTapProvider::RenderFunction render;

    void run(Buffers& in, Buffers& out, ca::AudioTimeStamp now = stamp())
    {
        auto input = in.list();
        auto output = out.list();
        TolvanTapProvider::runCycle(handle, render, now, input, output);
    }
};

TEST_F(TapCycle, StereoGoesToTheFirstTwoChannelsAndTheRestIsSilent)
{
    auto in = stereoRamp(4);
    Buffers out({{4, 4}});
    run(in, out);
    for (std::size_t f = 0; f < 4; ++f) {
        EXPECT_FLOAT_EQ(out.at(0, 4 * f), (f + 1) * 0.01f);
        EXPECT_FLOAT_EQ(out.at(0, 4 * f + 1), -static_cast<float>(f + 1) * 0.005f);
        EXPECT_EQ(out.at(0, 4 * f + 2), 0.0f);
        EXPECT_EQ(out.at(0, 4 * f + 3), 0.0f);
    }
    EXPECT_TRUE(out.guardsIntact());
    EXPECT_EQ(handle.tapBufferFrames.load(), 4);
    EXPECT_EQ(handle.outputBufferFrames.load(), 4);
    EXPECT_EQ(handle.ioCallbackCount.load(), 1u);
    EXPECT_EQ(handle.rawAudioCallbackCount.load(), 1u);
}

TEST_F(TapCycle, MonoTapFillsBothSidesAndMonoOutputTakesTheirMean)
{
    Buffers in({{1, 3}}, 0.4f);
    Buffers stereo({{2, 3}});
    run(in, stereo);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(stereo.at(0, i), 0.4f);

    auto ramp = stereoRamp(3);
    Buffers mono({{1, 3}});
    run(ramp, mono);
    for (std::size_t f = 0; f < 3; ++f) EXPECT_FLOAT_EQ(mono.at(0, f), ((f + 1) * 0.01f - (f + 1) * 0.005f) * 0.5f);
    EXPECT_TRUE(mono.guardsIntact());
}

TEST_F(TapCycle, TwoSingleChannelBuffersTakeLeftAndRightAndAThirdIsSilent)
{
    auto in = stereoRamp(2);
    Buffers out({{1, 2}, {1, 2}, {1, 2}});
    run(in, out);
    EXPECT_FLOAT_EQ(out.at(0, 1), 0.02f);
    EXPECT_FLOAT_EQ(out.at(1, 1), -0.01f);
    EXPECT_EQ(out.at(2, 0), 0.0f);
    EXPECT_EQ(out.at(2, 1), 0.0f);
    EXPECT_TRUE(out.guardsIntact());
}

TEST_F(TapCycle, ShortOutputTakesItsOwnFramesAndLongOutputGetsSilenceAfterTheTap)
{
    auto in = stereoRamp(4);
    Buffers shortOut({{2, 2}});
    run(in, shortOut);
    EXPECT_FLOAT_EQ(shortOut.at(0, 2), 0.02f);
    EXPECT_TRUE(shortOut.guardsIntact());
    EXPECT_EQ(handle.outputBufferFrames.load(), 2);

    Buffers longOut({{2, 6}});
    run(in, longOut);
    EXPECT_FLOAT_EQ(longOut.at(0, 6), 0.04f);
    for (std::size_t i = 8; i < 12; ++i) EXPECT_EQ(longOut.at(0, i), 0.0f);
    EXPECT_TRUE(longOut.guardsIntact());
    EXPECT_EQ(handle.outputBufferFrames.load(), 6);
}

TEST_F(TapCycle, OutputWithoutDataIsSkippedAndDoesNotCount)
{
    auto in = stereoRamp(2);
    Buffers out({{2, 2}});
    out.buffers[0].mData = nullptr;
    run(in, out);
    EXPECT_EQ(handle.ioCallbackCount.load(), 0u);
    EXPECT_EQ(handle.outputBufferFrames.load(), 2) << "the size is still known";
}

TEST_F(TapCycle, CompensationScalesTheCaptureAndRenderWorksInPlace)
{
    handle.tapGainCompensation = 4.0f;
    std::vector<std::uint64_t> hostTimes;
    render = [&](const std::string& bundleID, std::span<float> buffer, std::int64_t frames, std::uint64_t hostTime) {
        EXPECT_EQ(bundleID, "com.example.player");
        EXPECT_EQ(frames, 2);
        EXPECT_EQ(buffer.size(), 4u);
        hostTimes.push_back(hostTime);
        for (float& s : buffer) s *= 0.5f;
    };
    Buffers in({{2, 2}}, 0.1f);
    Buffers out({{2, 2}});
    run(in, out, stamp(123456));
    EXPECT_FLOAT_EQ(out.at(0, 0), 0.2f);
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
    render = [&](const std::string&, std::span<float>, std::int64_t, std::uint64_t) { inside = small * smaller; };
    Buffers in({{2, 2}}, 0.1f);
    Buffers out({{2, 2}});
    run(in, out);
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
    Buffers in({{2, 8}}, 0.0f);
    in.storage[0][5] = GetParam().sample;
    Buffers out({{2, 8}});
    run(in, out);
    EXPECT_EQ(handle.rawAudioCallbackCount.load(), GetParam().counted);
    EXPECT_EQ(handle.ioCallbackCount.load(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Peaks, RawAudio,
    ::testing::Values(RawCase{0.0f, 0}, RawCase{0.00002f, 0}, RawCase{-0.00002f, 0}, RawCase{0.0000201f, 1},
        RawCase{-0.5f, 1}));

// Nothing to render still writes the whole output: nobody clears it first.
TEST_F(TapCycle, MissingTapBufferWritesSilenceAndCountsNothing)
{
    handle.tapInputBufferIndex = 1;
    auto in = stereoRamp(2);
    Buffers out({{2, 2}}, 5.0f);
    run(in, out);
    EXPECT_EQ(out.at(0, 0), 0.0f);
    EXPECT_EQ(out.at(0, 3), 0.0f);
    EXPECT_TRUE(out.guardsIntact());
    EXPECT_EQ(handle.ioCallbackCount.load(), 0u);
    EXPECT_EQ(handle.tapBufferFrames.load(), 0);

    handle.tapInputBufferIndex = 0;
    for (const char* why : {"less than one frame", "no data"}) {
        Buffers again({{2, 2}}, 5.0f);
        Buffers empty({{2, 0}});
        if (std::string(why) == "no data") in.buffers[0].mData = nullptr;
        run(std::string(why) == "no data" ? in : empty, again);
        EXPECT_EQ(again.at(0, 0), 0.0f) << why;
        EXPECT_TRUE(again.guardsIntact()) << why;
    }
    EXPECT_EQ(handle.ioCallbackCount.load(), 0u);
}

// The graph hands the tap over as one mono buffer per channel (its ports)
// and takes the output the same way: every channel lands where the
// interleaved form would put it, compensated, and each output port is
// written whole.
struct PlanarCase {
    const char* name;
    std::uint32_t tapChannels;
    std::uint32_t renderChannels;
    std::uint32_t outputPorts;
    // Output port p, frame f, for input channel c holding (c + 1) * (f + 1) / 100.
    float (*expected)(std::uint32_t port, std::uint32_t frame);
};

class PlanarTap : public TapCycle, public ::testing::WithParamInterface<PlanarCase> {};

TEST_P(PlanarTap, PortsMapLikeTheInterleavedForm)
{
    const PlanarCase& c = GetParam();
    constexpr std::uint32_t frames = 5;
    handle.tapChannels = c.tapChannels;
    handle.renderChannels = c.renderChannels;
    handle.renderBuffer.assign(c.renderChannels * room, 0.0f);
    handle.tapGainCompensation = 2.0f;
    Buffers in({}), out({});
    for (std::uint32_t ch = 0; ch < c.tapChannels; ++ch) {
        std::vector<float> data(frames + 4, Buffers::guard);
        for (std::uint32_t f = 0; f < frames; ++f) data[f] = static_cast<float>((ch + 1) * (f + 1)) / 100.0f;
        in.storage.push_back(std::move(data));
    }
    for (std::uint32_t p = 0; p < c.outputPorts; ++p) {
        std::vector<float> data(frames + 4, Buffers::guard);
        std::fill_n(data.begin(), frames, 7.0f);
        out.storage.push_back(std::move(data));
    }
    constexpr auto bytes = static_cast<std::uint32_t>(frames * sizeof(float));
    for (auto& data : in.storage) in.buffers.push_back({1, bytes, data.data()});
    for (auto& data : out.storage) out.buffers.push_back({1, bytes, data.data()});
    run(in, out);
    for (std::uint32_t p = 0; p < c.outputPorts; ++p)
        for (std::uint32_t f = 0; f < frames; ++f)
            EXPECT_FLOAT_EQ(out.at(p, f), 2.0f * c.expected(p, f)) << "port " << p << ", frame " << f;
    EXPECT_TRUE(out.guardsIntact());
    EXPECT_EQ(handle.tapBufferFrames.load(), frames);
    EXPECT_EQ(handle.ioCallbackCount.load(), 1u);
}

float sampleOf(std::uint32_t channel, std::uint32_t frame) { return static_cast<float>((channel + 1) * (frame + 1)) / 100.0f; }

INSTANTIATE_TEST_SUITE_P(Layouts, PlanarTap,
    ::testing::Values(
        PlanarCase{"StereoToStereo", 2, 2, 2, [](std::uint32_t p, std::uint32_t f) { return sampleOf(p, f); }},
        PlanarCase{"StereoToFourPortsRestSilent", 2, 2, 4,
            [](std::uint32_t p, std::uint32_t f) { return p < 2 ? sampleOf(p, f) : 0.0f; }},
        PlanarCase{"StereoToMonoTakesTheMean", 2, 2, 1,
            [](std::uint32_t, std::uint32_t f) { return (sampleOf(0, f) + sampleOf(1, f)) * 0.5f; }},
        PlanarCase{"MonoToMono", 1, 2, 1, [](std::uint32_t, std::uint32_t f) { return sampleOf(0, f); }},
        PlanarCase{"SurroundToMonoTakesTheMeanOfTheFrontPair", 6, 6, 1,
            [](std::uint32_t, std::uint32_t f) { return (sampleOf(0, f) + sampleOf(1, f)) * 0.5f; }},
        PlanarCase{"SurroundKeepsEveryChannel", 6, 6, 6, [](std::uint32_t p, std::uint32_t f) { return sampleOf(p, f); }},
        PlanarCase{"SurroundToStereoOutputIsRenderedAsStereo", 6, 6, 2,
            [](std::uint32_t p, std::uint32_t f) { return sampleOf(p, f); }}),
    [](const auto& info) { return std::string(info.param.name); });

// With a planar render the ports are rendered where they are: each output
// sample is what the interleaved render writes, silence included (ports past
// the rendered channels, frames past the tap's), and so are the level and
// the counters. A mono device's port takes the left, and the right waits
// beside it until the two are mixed into it.
TEST_P(PlanarTap, APlanarRenderWritesWhatTheInterleavedRenderWrites)
{
    const PlanarCase& c = GetParam();
    constexpr std::uint32_t frames = 5;
    // Every channel and frame its own way, in either form.
    const auto treat = [](float& sample, std::size_t channel, std::size_t frame) {
        sample = sample * (0.5f + 0.25f * static_cast<float>(channel)) - 0.01f * static_cast<float>(frame);
    };
    for (const std::uint32_t outFrames : {frames, frames + 3}) {
        // planar: 0 none, 1 set, 2 set but not preferred
        const auto runWith = [&](int planar, int& planarCalls) {
            TolvanTapHandle h("com.example.player");
            h.tapChannels = c.tapChannels;
            h.renderChannels = c.renderChannels;
            h.renderBuffer.assign(c.renderChannels * room, 0.0f);
            h.tapGainCompensation = 2.0f;
            Buffers in({}), out({});
            for (std::uint32_t ch = 0; ch < c.tapChannels; ++ch) {
                std::vector<float> data(frames + 4, Buffers::guard);
                for (std::uint32_t f = 0; f < frames; ++f) data[f] = sampleOf(ch, f);
                in.storage.push_back(std::move(data));
            }
            for (std::uint32_t p = 0; p < c.outputPorts; ++p) {
                std::vector<float> data(outFrames + 4, Buffers::guard);
                std::fill_n(data.begin(), outFrames, 7.0f);
                out.storage.push_back(std::move(data));
            }
            for (auto& data : in.storage) in.buffers.push_back({1, frames * 4, data.data()});
            for (auto& data : out.storage) out.buffers.push_back({1, outFrames * 4, data.data()});
            const TolvanTapProvider::RenderFunction interleaved
                = [&](const std::string&, std::span<float> buffer, std::int64_t n, std::uint64_t) {
                      const std::size_t channels = buffer.size() / static_cast<std::size_t>(n);
                      for (std::size_t i = 0; i < buffer.size(); ++i) treat(buffer[i], i % channels, i / channels);
                  };
            TolvanTapProvider::PlanarRenderFunction planarForm;
            if (planar == 2) planarForm.prefers = [] { return false; };
            planarForm.render = [&](const std::string&, std::span<float* const> channels, std::int64_t n, std::uint64_t) {
                ++planarCalls;
                for (std::size_t ch = 0; ch < channels.size(); ++ch)
                    for (std::size_t f = 0; f < static_cast<std::size_t>(n); ++f) treat(channels[ch][f], ch, f);
            };
            auto input = in.list();
            auto output = out.list();
            TolvanTapProvider::runCycle(h, interleaved, stamp(), input, output, planar != 0 ? &planarForm : nullptr);
            EXPECT_TRUE(out.guardsIntact());
            return std::make_tuple(out.storage, h.level.load(), h.ioCallbackCount.load(), h.rawAudioCallbackCount.load(),
                h.outputBufferFrames.load());
        };
        int unused = 0, planarCalls = 0, notPreferred = 0;
        const auto expected = runWith(0, unused);
        const auto got = runWith(1, planarCalls);
        EXPECT_EQ(runWith(2, notPreferred), expected);
        EXPECT_EQ(notPreferred, 0) << "a program that needs interleaved samples";
        EXPECT_EQ(std::get<0>(got), std::get<0>(expected)) << outFrames << " output frames";
        EXPECT_EQ(std::get<1>(got), std::get<1>(expected)) << "level";
        EXPECT_EQ(std::get<2>(got), std::get<2>(expected)) << "cycles";
        EXPECT_EQ(std::get<3>(got), std::get<3>(expected)) << "cycles with sound";
        EXPECT_EQ(std::get<4>(got), std::get<4>(expected)) << "output frames";
        EXPECT_EQ(planarCalls, 1);
    }
}

// The buffer size changes while the tap runs (on PipeWire the graph's
// quantum follows what other clients ask): every cycle renders its whole
// buffer without allocating, and one larger than the device promised plays
// what fits and leaves the rest silent.
TEST_F(TapCycle, EveryBufferSizeRendersWholeWithoutAllocating)
{
    ASSERT_TRUE(::test::AllocationCounter::replacesGlobalOperators());
    std::vector<std::int64_t> rendered;
    rendered.reserve(8);
    render = [&](const std::string&, std::span<float> buffer, std::int64_t frames, std::uint64_t) {
        EXPECT_EQ(buffer.size(), static_cast<std::size_t>(2 * frames));
        rendered.push_back(frames);
    };
    for (const std::uint32_t frames : {4u, 64u, 16u, 1u}) {
        auto in = stereoRamp(frames);
        Buffers out({{2, frames}});
        {
            ::test::AllocationCounter counter;
            run(in, out);
            EXPECT_EQ(counter.allocations(), 0u) << frames << " frames";
        }
        EXPECT_FLOAT_EQ(out.at(0, 2 * (frames - 1)), static_cast<float>(frames) * 0.01f) << frames << " frames";
        EXPECT_TRUE(out.guardsIntact());
        EXPECT_EQ(handle.tapBufferFrames.load(), frames);
    }
    EXPECT_EQ(rendered, (std::vector<std::int64_t>{4, 64, 16, 1}));

    auto larger = stereoRamp(room + 16);
    Buffers out({{2, room + 16}});
    run(larger, out);
    EXPECT_EQ(handle.tapBufferFrames.load(), static_cast<std::int64_t>(room + 16));
    EXPECT_FLOAT_EQ(out.at(0, 2 * (room - 1)), static_cast<float>(room) * 0.01f);
    for (std::size_t i = 2 * room; i < 2 * (room + 16); ++i) EXPECT_EQ(out.at(0, i), 0.0f) << i;
    EXPECT_TRUE(out.guardsIntact());
    EXPECT_EQ(handle.renderBuffer.size(), 2 * room);
}

} // namespace
} // namespace tolvan
