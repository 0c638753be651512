#include "TolvanCore/AutoDuckRule.hpp"
#include "TolvanCore/FocusLink.hpp"
#include "TolvanCore/HearingCareSettings.hpp"
#include "TolvanCore/WorkspaceLane.hpp"

#include "Support/UUID.hpp"
#include "ReadingTable.hpp"

#include <limits>

using namespace tolvan;
using namespace tolvan::testing;

namespace {

using kelmar::json::parse;

bool isUpperCaseUUID(const std::string& text)
{
    return kelmar::UUID::isValid(text) && text.size() == 36 &&
           text.find_first_of("abcdef") == std::string::npos;
}

TEST(WorkspaceLane, ReadsWithRequiredEndsAndFreshIdentity)
{
    const auto text = R"({"appBundleID": "com.example.a", "deviceUID": "dev"})";
    const WorkspaceLane first = WorkspaceLane::fromJSON(parse(text));
    const WorkspaceLane second = WorkspaceLane::fromJSON(parse(text));
    EXPECT_TRUE(first.locked);
    EXPECT_EQ(first.appBundleID, "com.example.a");
    EXPECT_EQ(first.deviceUID, "dev");
    EXPECT_TRUE(isUpperCaseUUID(first.id)) << first.id;
    EXPECT_NE(first.id, second.id) << "an id-less lane gets a new identity on every read";

    const WorkspaceLane unreadableID =
        WorkspaceLane::fromJSON(parse(R"({"id": 7, "appBundleID": "a", "deviceUID": "d", "locked": "no"})"));
    EXPECT_TRUE(isUpperCaseUUID(unreadableID.id));
    EXPECT_TRUE(unreadableID.locked);

    expectReads<WorkspaceLane>({
        {"stored id and unlocked", R"({"id": "L1", "appBundleID": "a", "deviceUID": "d", "locked": false})",
         WorkspaceLane{"L1", "a", "d", false}},
        {"no deviceUID", R"({"id": "L1", "appBundleID": "a"})", std::nullopt},
        {"no appBundleID", R"({"id": "L1", "deviceUID": "d"})", std::nullopt},
        {"null deviceUID", R"({"appBundleID": "a", "deviceUID": null})", std::nullopt},
        {"empty object", "{}", std::nullopt},
    });
    const WorkspaceLane lane{"L1", "a", "d", false};
    EXPECT_EQ(roundTrip(lane), lane);
}

TEST(AutoDuckRule, ReadsWithDefaultsLimitsAndFreshIdentity)
{
    const AutoDuckRule bare = AutoDuckRule::fromJSON(parse(R"({"triggerBundleID": "com.example.call"})"));
    EXPECT_TRUE(isUpperCaseUUID(bare.id));
    EXPECT_EQ(bare.triggerBundleID, "com.example.call");
    EXPECT_TRUE(bare.duckedBundleIDs.empty());
    EXPECT_EQ(bare.duckDB, -18.0);
    EXPECT_EQ(bare.recoveryMS, 900.0);
    EXPECT_TRUE(bare.enabled);
    EXPECT_NE(bare.id, AutoDuckRule::fromJSON(parse(R"({"triggerBundleID": "com.example.call"})")).id);

    const AutoDuckRule base("R", "t", {}, -18.0, 900.0, true);
    expectReads<AutoDuckRule>({
        {"positive duck becomes 0", R"({"id": "R", "triggerBundleID": "t", "duckDB": 6.0})",
         with(base, [](auto& r) { r.duckDB = 0.0; })},
        {"short recovery becomes 50", R"({"id": "R", "triggerBundleID": "t", "recoveryMS": 10})",
         with(base, [](auto& r) { r.recoveryMS = 50.0; })},
        {"one bad ducked id empties the list", R"({"id": "R", "triggerBundleID": "t", "duckedBundleIDs": ["a", 2]})",
         base},
        {"wrong types", R"({"id": "R", "triggerBundleID": "t", "duckDB": "-6", "recoveryMS": null, "enabled": 0})",
         base},
        {"every field", R"({"id": "R", "triggerBundleID": "t", "duckedBundleIDs": ["a", "b"], "duckDB": -6,
            "recoveryMS": 300, "enabled": false})",
         AutoDuckRule("R", "t", {"a", "b"}, -6.0, 300.0, false)},
        {"no trigger", R"({"id": "R"})", std::nullopt},
        {"numeric trigger", R"({"triggerBundleID": 1})", std::nullopt},
    });

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const AutoDuckRule limited("R", "t", {}, nan, nan, true);
    EXPECT_EQ(limited.duckDB, 0.0);
    EXPECT_EQ(limited.recoveryMS, 50.0);

    const AutoDuckRule full("R", "t", {"a"}, -9.5, 120.0, false);
    EXPECT_EQ(roundTrip(full), full);
}

TEST(FocusLink, ReadsStrictly)
{
    expectReads<FocusLink>({
        {"all three", R"({"id": "F", "focusName": "Work", "configName": "Desk"})", FocusLink{"F", "Work", "Desk"}},
        {"no configName", R"({"id": "F", "focusName": "Work"})", std::nullopt},
        {"numeric focusName", R"({"id": "F", "focusName": 1, "configName": "Desk"})", std::nullopt},
        {"null id", R"({"id": null, "focusName": "Work", "configName": "Desk"})", std::nullopt},
        {"empty object", "{}", std::nullopt},
    });
    const FocusLink link{"F", "Work", "Desk"};
    EXPECT_EQ(roundTrip(link), link);
}

TEST(HearingCareSettings, ReadsWithTheThresholdLimited)
{
    expectReads<HearingCareSettings>({
        {"empty", "{}", HearingCareSettings::off()},
        {"low threshold", R"({"alertThreshold": 0.2})", HearingCareSettings(false, false, 0.5)},
        {"high threshold", R"({"alertThreshold": 1.4})", HearingCareSettings(false, false, 1.0)},
        {"threshold as text", R"({"alertThreshold": "0.6"})", HearingCareSettings::off()},
        {"switches", R"({"dailySummaryEnabled": true, "highVolumeAlertsEnabled": true, "alertThreshold": 0.7})",
         HearingCareSettings(true, true, 0.7)},
        {"not an object", "0.9", std::nullopt},
    });
    EXPECT_EQ(HearingCareSettings::off().alertThreshold, 0.85);
    EXPECT_EQ(HearingCareSettings(false, false, std::numeric_limits<double>::quiet_NaN()).alertThreshold, 1.0);
    const HearingCareSettings some(true, false, 0.55);
    EXPECT_EQ(roundTrip(some), some);
}

} // namespace
