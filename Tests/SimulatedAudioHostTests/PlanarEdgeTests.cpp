#include "Simulated/AudioHost/PlanarEdge.hpp"

#include "TestSupport/AllocationCounter.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace platform::audio {
namespace {

// An IOProc cycle's streams: each `channels` interleaved channels of
// `frames` frames, sample (c, f) of stream s holding 100 s + 10 c + f, and
// a guard sample after each stream.
struct Streams {
    static constexpr float guard = -99.0f;

    Streams(std::initializer_list<std::uint32_t> channels, std::uint32_t frames)
    {
        for (const std::uint32_t n : channels) {
            std::vector<float> data(n * frames + 1, guard);
            for (std::uint32_t f = 0; f < frames; ++f)
                for (std::uint32_t c = 0; c < n; ++c)
                    data[f * n + c] = static_cast<float>(100 * storage.size() + 10 * c + f);
            storage.push_back(std::move(data));
        }
        for (std::size_t s = 0; s < storage.size(); ++s) {
            const auto n = *(channels.begin() + s);
            buffers.push_back({n, static_cast<std::uint32_t>(n * frames * sizeof(float)), storage[s].data()});
        }
        list = {static_cast<std::uint32_t>(buffers.size()), buffers.data()};
    }
    float at(std::size_t stream, std::size_t index) const { return storage[stream][index]; }
    bool guardsIntact() const
    {
        for (const auto& s : storage)
            if (s.back() != guard) return false;
        return true;
    }

    std::vector<std::vector<float>> storage;
    std::vector<AudioBuffer> buffers;
    AudioBufferList list;
};

// The tap's stream comes after a microphone's; the device plays two
// streams of two channels. The cycle sees the tap's channels apart and the
// device's four in order, and what it writes lands in the streams
// interleaved, every sample.
TEST(PlanarEdge, HandsTheTapsChannelsApartAndInterleavesTheDevicesBack)
{
    constexpr std::uint32_t frames = 6;
    Streams input({1, 2}, frames);
    Streams output({2, 2}, frames);
    std::vector<float> seen;
    std::size_t cycles = 0;
    PlanarEdge edge(1, 64, [&](const AudioCycle& cycle) {
        ++cycles;
        ASSERT_EQ(cycle.frames, frames);
        ASSERT_EQ(cycle.input.size(), 2u);
        ASSERT_EQ(cycle.output.size(), 4u);
        EXPECT_EQ(cycle.hostTime, 5000u);
        for (std::uint32_t f = 0; f < frames; ++f) {
            EXPECT_EQ(cycle.input[0][f], 100.0f + f);
            EXPECT_EQ(cycle.input[1][f], 110.0f + f);
        }
        for (std::size_t c = 0; c < 4; ++c)
            for (std::uint32_t f = 0; f < frames; ++f) cycle.output[c][f] = static_cast<float>(1000 * (c + 1) + f);
    });
    edge.prepare(frames, 2, 4);
    AudioTimeStamp now;
    now.mHostTime = 5000;
    now.mFlags = kAudioTimeStampHostTimeValid;
    edge.run(now, input.list, output.list);
    EXPECT_EQ(cycles, 1u);
    for (std::uint32_t f = 0; f < frames; ++f) {
        EXPECT_EQ(output.at(0, 2 * f), 1000.0f + f);
        EXPECT_EQ(output.at(0, 2 * f + 1), 2000.0f + f);
        EXPECT_EQ(output.at(1, 2 * f), 3000.0f + f);
        EXPECT_EQ(output.at(1, 2 * f + 1), 4000.0f + f);
    }
    EXPECT_TRUE(output.guardsIntact());
    EXPECT_TRUE(input.guardsIntact());
}

// A cycle longer than the edge was made for runs in parts, each frame once,
// without allocating; a tap stream without data hands no input.
TEST(PlanarEdge, ALongCycleRunsInPartsAndATapWithoutDataHandsNoInput)
{
    ASSERT_TRUE(::test::AllocationCounter::replacesGlobalOperators());
    constexpr std::uint32_t frames = 10;
    Streams input({2}, frames);
    Streams output({2}, frames);
    std::vector<std::uint32_t> parts;
    parts.reserve(8);
    std::vector<std::size_t> inputs;
    inputs.reserve(8);
    PlanarEdge edge(0, 4, [&](const AudioCycle& cycle) {
        parts.push_back(cycle.frames);
        inputs.push_back(cycle.input.size());
        for (std::size_t c = 0; c < cycle.output.size(); ++c)
            for (std::uint32_t f = 0; f < cycle.frames; ++f)
                cycle.output[c][f] = cycle.input.empty() ? 0.5f : cycle.input[c][f] * 2;
    });
    edge.prepare(frames, 2, 2);
    {
        ::test::AllocationCounter counter;
        edge.run({}, input.list, output.list);
        EXPECT_EQ(counter.allocations(), 0u);
    }
    EXPECT_EQ(parts, (std::vector<std::uint32_t>{4, 4, 2}));
    for (std::uint32_t f = 0; f < frames; ++f) {
        EXPECT_EQ(output.at(0, 2 * f), 2 * (0.0f + f)) << f;
        EXPECT_EQ(output.at(0, 2 * f + 1), 2 * (10.0f + f)) << f;
    }
    EXPECT_TRUE(output.guardsIntact());

    parts.clear();
    inputs.clear();
    input.buffers[0].mData = nullptr;
    edge.run({}, input.list, output.list);
    EXPECT_EQ(inputs, (std::vector<std::size_t>{0, 0, 0}));
    EXPECT_EQ(output.at(0, 19), 0.5f);
}

} // namespace
} // namespace platform::audio
