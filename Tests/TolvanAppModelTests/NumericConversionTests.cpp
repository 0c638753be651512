#include "TolvanAppModel/NumericConversion.hpp"

#include <gtest/gtest.h>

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

} // namespace
