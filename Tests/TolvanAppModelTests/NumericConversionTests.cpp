#include "TolvanAppModel/NumericConversion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

struct ConversionCase {
    double value;
    std::int64_t truncated;
    std::int64_t rounded;
};

constexpr auto maxInt = std::numeric_limits<std::int64_t>::max();
constexpr auto minInt = std::numeric_limits<std::int64_t>::min();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(NumericConversion, NonFiniteIsZeroOutOfRangeClampsInRangeTruncatesOrRounds)
{
    const ConversionCase cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), 0, 0},
        {inf, 0, 0},
        {-inf, 0, 0},
        {1e300, maxInt, maxInt},
        {-1e300, minInt, minInt},
        {9223372036854775808.0, maxInt, maxInt},
        {75.6, 75, 76},
        {-75.6, -75, -76},
        {0.5, 0, 1},
        {-0.5, 0, -1},
        {150.0, 150, 150},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tolvan::truncatedInteger(c.value), c.truncated) << c.value;
        EXPECT_EQ(tolvan::roundedInteger(c.value), c.rounded) << c.value;
    }
}

// A percentage set with `pactl` reaches Tolvan as the desktop's mixers
// keep it: pactl takes the step at or below the percentage (in steps of
// 1/65536), the graph keeps the cube of that as a single-precision linear
// volume, and the service reads back its cube root. Each one shows as the
// percentage that was set, as pactl shows it; 30 % and 10 % truncated to
// 29 % and 9 %.
TEST(NumericConversion, DeviceVolumesSetByPercentageShowThatPercentage)
{
    for (int percent = 0; percent <= 150; ++percent) {
        const auto step = static_cast<std::uint32_t>(percent * 65536.0 / 100);
        const float linear = std::pow(static_cast<float>(step) / 65536.0f, 3.0f);
        const double volume = std::cbrt(static_cast<double>(linear));
        EXPECT_EQ(tolvan::mixerPercent(volume), percent) << "volume " << volume;
    }
    const std::pair<double, std::int64_t> edges[] = {
        {0.5, 50}, {1.0, 100}, {0.756, 76}, {0.2949, 29}, {0.2951, 30}, {-0.1, 0}, {0, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0}, {inf, 0}, {1e300, 3276800},
    };
    for (const auto& [volume, percent] : edges) EXPECT_EQ(tolvan::mixerPercent(volume), percent) << volume;
}

} // namespace
