#include "KelmarCore/OverdriveSettings.hpp"

#include "Support/JSONCoding.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kelmar;

namespace {

struct ClampCase {
    double given;
    double stored;
};

class OverdriveClamp : public ::testing::TestWithParam<ClampCase> {};

TEST_P(OverdriveClamp, InitialiserKeepsOneToFour)
{
    EXPECT_EQ(OverdriveSettings(GetParam().given).multiplier, GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Table, OverdriveClamp,
                         ::testing::Values(ClampCase{0.5, 1.0}, ClampCase{7.0, 4.0}, ClampCase{2.5, 2.5},
                                           ClampCase{-1.0, 1.0}, ClampCase{1.0, 1.0}, ClampCase{4.0, 4.0},
                                           ClampCase{std::numeric_limits<double>::quiet_NaN(), 4.0},
                                           ClampCase{std::numeric_limits<double>::infinity(), 4.0},
                                           ClampCase{-std::numeric_limits<double>::infinity(), 1.0}));

struct OverdriveNeutralCase {
    double multiplier;
    bool neutral;
};

class OverdriveNeutral : public ::testing::TestWithParam<OverdriveNeutralCase> {};

TEST_P(OverdriveNeutral, AtOrBelowOnePointZeroZeroOne)
{
    OverdriveSettings s;
    s.multiplier = GetParam().multiplier; // stored values bypass the clamp
    EXPECT_EQ(s.isNeutral(), GetParam().neutral) << GetParam().multiplier;
}

INSTANTIATE_TEST_SUITE_P(Table, OverdriveNeutral,
                         ::testing::Values(OverdriveNeutralCase{1.0, true}, OverdriveNeutralCase{1.001, true},
                                           OverdriveNeutralCase{1.0011, false}, OverdriveNeutralCase{0.5, true},
                                           OverdriveNeutralCase{4.0, false}, OverdriveNeutralCase{6.0, false}));

TEST(OverdriveSettings, OffAndSteps)
{
    EXPECT_EQ(OverdriveSettings::off().multiplier, 1.0);
    EXPECT_EQ(OverdriveSettings(), OverdriveSettings::off());
    EXPECT_EQ(OverdriveSettings::steps, (std::array<double, 4>{1.0, 2.0, 3.0, 4.0}));
}

TEST(OverdriveSettings, JSONKeepsStoredNumbersUnclamped)
{
    for (const char* text : {R"({"multiplier": 6.0})", R"({"multiplier": 0.25})", R"({"multiplier": 2})",
                             R"({"multiplier": 1.5, "unknown": true})"}) {
        const auto read = OverdriveSettings::fromJSON(json::parse(text));
        EXPECT_EQ(read.multiplier, json::parse(text)["multiplier"].get<double>()) << text;
        EXPECT_EQ(OverdriveSettings::fromJSON(read.toJSON()), read) << text;
    }
    EXPECT_EQ(json::dump(OverdriveSettings(2.0).toJSON()), R"({"multiplier":2.0})");
}

TEST(OverdriveSettings, JSONRefusesMissingOrWrongTypes)
{
    for (const char* text : {R"({})", R"({"multiplier": null})", R"({"multiplier": "2"})", R"({"multiplier": true})",
                             R"([1.0])", R"(2.0)"}) {
        EXPECT_THROW(OverdriveSettings::fromJSON(json::parse(text)), json::DecodingError) << text;
    }
}

} // namespace
