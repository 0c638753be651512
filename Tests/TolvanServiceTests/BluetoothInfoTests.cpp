#include "TolvanService/BluetoothInfo.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tolvan {
namespace {

// ---- link quality ----------------------------------------------------------

struct QualityCase {
    std::optional<std::int64_t> rssi;
    std::optional<std::string> expected;
};

class LinkQuality : public ::testing::TestWithParam<QualityCase> {};

TEST_P(LinkQuality, FollowsTheSignalStrengthBands)
{
    EXPECT_EQ(BluetoothInfo::quality(GetParam().rssi), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(BluetoothInfo, LinkQuality,
    ::testing::Values(QualityCase{-59, "strong"}, QualityCase{-60, "fair"}, QualityCase{-74, "fair"},
        QualityCase{-75, "weak"}, QualityCase{0, "strong"}, QualityCase{-127, "weak"},
        QualityCase{std::nullopt, std::nullopt}));

} // namespace
} // namespace tolvan
