#include "KelmarCore/ProcessTapBufferSelector.hpp"
#include "KelmarCore/ProcessTapOutputMapper.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

namespace Selector = kelmar::ProcessTapBufferSelector;

struct BufferCase {
    std::vector<std::int64_t> channelCounts;
    std::optional<std::int64_t> index;
    std::vector<std::uint32_t> usage;
};

class TapBufferChoice : public testing::TestWithParam<BufferCase> {};

TEST_P(TapBufferChoice, PicksOneBufferAndFlagsOnlyIt)
{
    const auto& c = GetParam();
    EXPECT_EQ(Selector::index(c.channelCounts), c.index);
    EXPECT_EQ(Selector::inputStreamUsage(c.channelCounts), c.usage);
}

INSTANTIATE_TEST_SUITE_P(Table, TapBufferChoice,
    testing::Values(BufferCase{{2, 2}, 1, {0, 1}},          // the last stereo buffer
        BufferCase{{2, 1}, 0, {1, 0}},                      // stereo wins over a later mono one
        BufferCase{{1, 6}, 1, {0, 1}},                      // no stereo: the last with any channel
        BufferCase{{1, 2, 0}, 1, {0, 1, 0}},
        BufferCase{{6, 0, -1}, 0, {1, 0, 0}},               // nonsense counts never picked
        BufferCase{{0, 0}, std::nullopt, {0, 0}},
        BufferCase{{}, std::nullopt, {}}));

struct FrameSizeCase {
    std::int64_t minimum, maximum, target, expected;
};

class TapFrameSize : public testing::TestWithParam<FrameSizeCase> {};

TEST_P(TapFrameSize, LimitsTheTargetToAUsableRange)
{
    const auto& c = GetParam();
    EXPECT_EQ(Selector::preferredFrameSize(c.minimum, c.maximum, c.target), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, TapFrameSize,
    testing::Values(FrameSizeCase{256, 4096, 128, 256}, FrameSizeCase{15, 4096, 128, 128},
        FrameSizeCase{15, 64, 128, 64}, FrameSizeCase{0, 512, 1024, 1024}, // minimum below 1: unusable
        FrameSizeCase{512, 256, 128, 128}));                               // maximum below minimum

struct MappingCase {
    std::int64_t channel, destinationChannels;
    float expected;
};

class TapOutputMapping : public testing::TestWithParam<MappingCase> {};

TEST_P(TapOutputMapping, PlacesTheStereoPairOnTheOutput)
{
    const auto& c = GetParam();
    EXPECT_EQ(kelmar::ProcessTapOutputMapper::sample(0.5f, -0.25f, c.channel, c.destinationChannels), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, TapOutputMapping,
    testing::Values(MappingCase{0, 1, 0.125f},  // mono: the mean
        MappingCase{1, 1, 0.0f},                // beyond a mono output
        MappingCase{0, 2, 0.5f}, MappingCase{1, 2, -0.25f},
        MappingCase{2, 6, 0.0f}, MappingCase{5, 6, 0.0f},
        MappingCase{-1, 2, 0.0f}, MappingCase{0, 0, 0.0f}));

} // namespace
