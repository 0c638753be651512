#include "KelmarCore/EQ10Settings.hpp"
#include "KelmarCore/EQPreset.hpp"

#include "Support/JSONCoding.hpp"
#include "EngineTestValues.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using namespace kelmar;
using namespace enginetest;

namespace {

struct InitCase {
    const char* name;
    std::vector<double> gains;
    double preamp;
    std::vector<double> expectedGains;
    double expectedPreamp;
};

class EQ10SettingsInit : public ::testing::TestWithParam<InitCase> {};

TEST_P(EQ10SettingsInit, NormalisesToTenClampedGains)
{
    const auto& c = GetParam();
    const EQ10Settings s(c.gains, c.preamp, true);
    EXPECT_EQ(s.bandGainsDB, c.expectedGains) << c.name;
    EXPECT_EQ(s.preampDB, c.expectedPreamp) << c.name;
    EXPECT_TRUE(s.enabled);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EQ10SettingsInit,
    ::testing::Values(
        InitCase{"three gains padded", {3, 3, 3}, 0, {3, 3, 3, 0, 0, 0, 0, 0, 0, 0}, 0},
        InitCase{"twelve gains cut", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0},
        InitCase{"none", {}, 0, std::vector<double>(10, 0.0), 0},
        InitCase{"out of range and non-finite", {15, -30, inf, nan, -inf, 12, -12, 11.5}, 20,
                 {12, -12, 0, 0, 0, 12, -12, 11.5, 0, 0}, 12},
        InitCase{"preamp low", {0}, -40, std::vector<double>(10, 0.0), -12},
        InitCase{"preamp NaN", {0}, nan, std::vector<double>(10, 0.0), 0},
        InitCase{"preamp infinite", {0}, -inf, std::vector<double>(10, 0.0), 0}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(EQ10Settings, FlatIsTenZerosDisabled)
{
    const auto flat = EQ10Settings::flat();
    EXPECT_EQ(flat.bandGainsDB, std::vector<double>(10, 0.0));
    EXPECT_EQ(flat.preampDB, 0.0);
    EXPECT_FALSE(flat.enabled);
    EXPECT_TRUE(flat.isNeutral());
    EXPECT_EQ(EQ10Settings(), flat);
}

struct EQNeutralCase {
    std::vector<double> gains;
    double preamp;
    bool neutral;
};

class EQ10SettingsNeutral : public ::testing::TestWithParam<EQNeutralCase> {};

TEST_P(EQ10SettingsNeutral, WithinOneHundredthDB)
{
    const auto& c = GetParam();
    EXPECT_EQ(EQ10Settings(c.gains, c.preamp, false).isNeutral(), c.neutral);
    EXPECT_EQ(EQ10Settings(c.gains, c.preamp, true).isNeutral(), c.neutral) << "enabled plays no part";
}

INSTANTIATE_TEST_SUITE_P(Table, EQ10SettingsNeutral,
                         ::testing::Values(EQNeutralCase{{}, 0, true}, EQNeutralCase{{0.009, -0.009}, 0.0099, true},
                                           EQNeutralCase{{0.01}, 0, false}, EQNeutralCase{{0, 0, 0, 0, 0, 0, 0, 0, 0, -0.01}, 0, false},
                                           EQNeutralCase{{}, 0.01, false}, EQNeutralCase{{}, -6, false}));

TEST(EQ10Settings, NeutralityOfDirectlyAssignedValues)
{
    EQ10Settings s;
    s.bandGainsDB = {nan};
    EXPECT_FALSE(s.isNeutral()) << "a not-a-number gain is not within 0.01 of zero";
    s.bandGainsDB = {};
    EXPECT_TRUE(s.isNeutral());
}

TEST(EQ10SettingsJSON, RoundTripAndKeys)
{
    const EQ10Settings s({1.5, -2, 0, 0, 0, 0, 0, 0, 0, 12}, -3.25, true);
    const auto written = s.toJSON();
    EXPECT_EQ(json::dump(written),
              R"({"bandGainsDB":[1.5,-2.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,12.0],"enabled":true,"preampDB":-3.25})");
    EXPECT_EQ(EQ10Settings::fromJSON(json::parse(json::dump(written))), s);
}

TEST(EQ10SettingsJSON, ReadingGoesThroughTheInitialiser)
{
    const auto s = EQ10Settings::fromJSON(
        json::parse(R"({"bandGainsDB":[30,-40,1,2,3,4,5,6],"preampDB":-40,"enabled":false,"other":1})"));
    EXPECT_EQ(s.bandGainsDB, (std::vector<double>{12, -12, 1, 2, 3, 4, 5, 6, 0, 0}));
    EXPECT_EQ(s.preampDB, -12.0);
    EXPECT_FALSE(s.enabled);
}

TEST(EQ10SettingsJSON, StrictAboutKeysAndTypes)
{
    for (const char* text : {
             R"({"preampDB":0,"enabled":true})",
             R"({"bandGainsDB":[0],"enabled":true})",
             R"({"bandGainsDB":[0],"preampDB":0})",
             R"({"bandGainsDB":null,"preampDB":0,"enabled":true})",
             R"({"bandGainsDB":"0","preampDB":0,"enabled":true})",
             R"({"bandGainsDB":[0,"1"],"preampDB":0,"enabled":true})",
             R"({"bandGainsDB":[0,null],"preampDB":0,"enabled":true})",
             R"({"bandGainsDB":[0],"preampDB":"0","enabled":true})",
             R"({"bandGainsDB":[0],"preampDB":0,"enabled":1})",
             R"([])",
             R"("flat")",
         }) {
        EXPECT_THROW(EQ10Settings::fromJSON(json::parse(text)), json::DecodingError) << text;
    }
}

TEST(EQPresetJSON, RoundTripAndStrictKeys)
{
    const EQPreset preset{"user-1", "Evening", "moon", EQ10Settings({-2, -1}, -1, true), false};
    const auto written = preset.toJSON();
    EXPECT_EQ(EQPreset::fromJSON(json::parse(json::dump(written))), preset);

    for (const char* key : {"id", "name", "icon", "settings", "builtin"}) {
        auto damaged = written;
        damaged.erase(key);
        EXPECT_THROW(EQPreset::fromJSON(damaged), json::DecodingError) << key;
        damaged[key] = 5;
        EXPECT_THROW(EQPreset::fromJSON(damaged), json::DecodingError) << key;
    }
    auto badSettings = written;
    badSettings["settings"].erase("enabled");
    EXPECT_THROW(EQPreset::fromJSON(badSettings), json::DecodingError);
}

TEST(EQPreset, EqualityCoversAllFields)
{
    const EQPreset base{"a", "A", "i", EQ10Settings::flat(), true};
    EQPreset other = base;
    other.settings.enabled = true;
    EXPECT_NE(other, base);
    other = base;
    other.icon = "j";
    EXPECT_NE(other, base);
    other = base;
    other.builtin = false;
    EXPECT_NE(other, base);
    EXPECT_EQ(EQPreset(base), base);
}

} // namespace
