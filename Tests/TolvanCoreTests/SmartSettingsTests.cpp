#include "TolvanCore/SmartSettings.hpp"

#include "ReadingTable.hpp"

#include <cmath>
#include <limits>

using namespace tolvan;
using namespace tolvan::testing;

namespace {

using kelmar::json::parse;

TEST(SmartSettings, DefaultsAreTheDocumentedOnes)
{
    const SmartSettings d = SmartSettings::defaults();
    EXPECT_EQ(d, SmartSettings(false, 0.0, false, -3.0, false, false, -12.0, {}, true, {}));
    EXPECT_EQ(SmartSettings::fromJSON(parse("{}")), d);
}

TEST(SmartSettings, ReadsLevelsWithinTheirRanges)
{
    const SmartSettings d = SmartSettings::defaults();
    expectReads<SmartSettings>({
        {"background above 100", R"({"followMeBackgroundPercent": 140})",
         with(d, [](auto& s) { s.followMeBackgroundPercent = 100.0; })},
        {"background below 0", R"({"followMeBackgroundPercent": -5})", d},
        {"ceiling below -24", R"({"loudnessGuardCeilingDBFS": -40})",
         with(d, [](auto& s) { s.loudnessGuardCeilingDBFS = -24.0; })},
        {"ceiling above 0", R"({"loudnessGuardCeilingDBFS": 2})",
         with(d, [](auto& s) { s.loudnessGuardCeilingDBFS = 0.0; })},
        {"depth above -3", R"({"autoDuckDepthDB": 0})", with(d, [](auto& s) { s.autoDuckDepthDB = -3.0; })},
        {"depth below -30", R"({"autoDuckDepthDB": -45})", with(d, [](auto& s) { s.autoDuckDepthDB = -30.0; })},
        {"ten microphones keep the first eight",
         R"({"preferredMicUIDs": ["m0","m1","m2","m3","m4","m5","m6","m7","m8","m9"]})",
         with(d, [](auto& s) { s.preferredMicUIDs = {"m0", "m1", "m2", "m3", "m4", "m5", "m6", "m7"}; })},
        {"one bad leave-alone entry empties the list", R"({"leaveAloneBundleIDs": ["a", null]})", d},
        {"wrong types", R"({"followMe": 1, "protectMusicApps": "no", "autoDuckDepthDB": "-6"})", d},
        {"new background key wins", R"({"followMeBackgroundPercent": 30, "followMeDuckDB": -6.0})",
         with(d, [](auto& s) { s.followMeBackgroundPercent = 30.0; })},
        {"positive older background gain", R"({"followMeDuckDB": 6.0})",
         with(d, [](auto& s) { s.followMeBackgroundPercent = 100.0; })},
        {"unreadable new background falls to the older key", R"({"followMeBackgroundPercent": "x", "followMeDuckDB": 0})",
         with(d, [](auto& s) { s.followMeBackgroundPercent = 100.0; })},
        {"new ceiling key wins", R"({"loudnessGuardCeilingDBFS": -10, "loudnessGuardCapPercent": 50})",
         with(d, [](auto& s) { s.loudnessGuardCeilingDBFS = -10.0; })},
        {"older cap above full scale", R"({"loudnessGuardCapPercent": 150})",
         with(d, [](auto& s) { s.loudnessGuardCeilingDBFS = 0.0; })},
        {"older cap of zero", R"({"loudnessGuardCapPercent": 0})",
         with(d, [](auto& s) { s.loudnessGuardCeilingDBFS = -24.0; })},
        {"small older cap meets the floor", R"({"loudnessGuardCapPercent": 3})",
         with(d, [](auto& s) { s.loudnessGuardCeilingDBFS = -24.0; })},
        {"negative older cap is floored, not taken as full scale", R"({"loudnessGuardCapPercent": -10})",
         with(d, [](auto& s) { s.loudnessGuardCeilingDBFS = -24.0; })},
        {"every current key", R"({"followMe": true, "followMeBackgroundPercent": 25, "loudnessGuard": true,
            "loudnessGuardCeilingDBFS": -6, "autoDuck": true, "micFollow": true, "autoDuckDepthDB": -20,
            "leaveAloneBundleIDs": ["x"], "protectMusicApps": false, "preferredMicUIDs": ["m"]})",
         SmartSettings(true, 25.0, true, -6.0, true, true, -20.0, {"x"}, false, {"m"})},
        {"not an object", "[]", std::nullopt},
    });
}

TEST(SmartSettings, ConvertsTheOlderKeys)
{
    EXPECT_NEAR(SmartSettings::fromJSON(parse(R"({"followMeDuckDB": -6.0})")).followMeBackgroundPercent,
                100.0 * std::pow(10.0, -0.3), 1e-9);
    EXPECT_NEAR(SmartSettings::fromJSON(parse(R"({"loudnessGuardCapPercent": 50})")).loudnessGuardCeilingDBFS,
                20.0 * std::log10(0.5), 1e-9);
    EXPECT_EQ(SmartSettings::fromJSON(parse(R"({"followMeDuckDB": -1e300})")).followMeBackgroundPercent, 0.0);
}

TEST(SmartSettings, WritesTheTenCurrentKeysOnly)
{
    const SmartSettings s = SmartSettings::fromJSON(parse(R"({"followMeDuckDB": -6, "loudnessGuardCapPercent": 50})"));
    const auto written = s.toJSON();
    EXPECT_EQ(written.size(), 10u);
    EXPECT_FALSE(written.contains("followMeDuckDB"));
    EXPECT_FALSE(written.contains("loudnessGuardCapPercent"));
    EXPECT_EQ(roundTrip(s), s);
}

TEST(SmartSettings, InitialiserKeepsLevelsInRange)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const SmartSettings s(false, nan, false, nan, false, false, nan, {}, true,
                          {"1", "2", "3", "4", "5", "6", "7", "8", "9"});
    EXPECT_EQ(s.followMeBackgroundPercent, 100.0);
    EXPECT_EQ(s.loudnessGuardCeilingDBFS, 0.0);
    EXPECT_EQ(s.autoDuckDepthDB, -3.0);
    EXPECT_EQ(s.preferredMicUIDs.size(), SmartSettings::maxPreferredMics);
    EXPECT_TRUE(SmartSettings::autoDuckDepthRange.contains(-30.0));
    EXPECT_FALSE(SmartSettings::autoDuckDepthRange.contains(-2.0));
}

TEST(SmartSettings, LeavesAloneListedAndProtectedApplications)
{
    SmartSettings s;
    s.leaveAloneBundleIDs = {"com.example.listed"};
    s.protectMusicApps = false;
    EXPECT_TRUE(s.leavesAlone("com.example.listed"));
    EXPECT_FALSE(s.leavesAlone("com.ableton.live"));
    EXPECT_FALSE(s.leavesAlone("com.example.LISTED")) << "the list compares exactly";
    s.protectMusicApps = true;
    EXPECT_TRUE(s.leavesAlone("com.ableton.live"));
    EXPECT_FALSE(s.leavesAlone("com.example.mail"));
}

TEST(SmartSettings, PreferMicMovesToTheFrontAndKeepsEight)
{
    struct Case {
        const char* name;
        std::vector<std::string> before;
        std::string uid;
        std::vector<std::string> after;
    };
    const std::vector<Case> cases{
        {"existing moves up", {"a", "b", "c"}, "b", {"b", "a", "c"}},
        {"new goes first", {"a"}, "z", {"z", "a"}},
        {"duplicates collapse", {"a", "b", "a"}, "a", {"a", "b"}},
        {"full list drops the last", {"1", "2", "3", "4", "5", "6", "7", "8"}, "n",
         {"n", "1", "2", "3", "4", "5", "6", "7"}},
        {"empty text changes nothing", {"a", "b"}, "", {"a", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmartSettings s;
        s.preferredMicUIDs = c.before;
        s.preferMic(c.uid);
        EXPECT_EQ(s.preferredMicUIDs, c.after);
    }
}

} // namespace
