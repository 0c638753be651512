#include "TolvanCore/TolvanConfig.hpp"

#include "ReadingTable.hpp"

#include <unicode/locid.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace tolvan;
using namespace tolvan::testing;

namespace {

using kelmar::json::Json;
using kelmar::json::parse;

const std::vector<std::string> allKeys{
    "schemaVersion", "apps", "devices", "locks", "bluetooth", "lanes", "duckRules", "focusLinks", "hearingCare",
    "groups", "ui", "systemRows", "customEQPresets", "headphoneProfiles", "stageModePersisted", "startAtLogin",
    "superVolumeKeys", "smart", "softMasterPercent", "softMasterMuted", "globalListening",
    "historicallyAudibleAppIDs", "audibleAppLastHeardAt", "hiddenAppIDs", "manuallyVisibleAppIDs",
};

AppAudioState appRecord(const std::string& id, std::optional<std::int64_t> displayRank = std::nullopt,
                        std::string displayName = "")
{
    AppAudioState a;
    a.id = id;
    a.displayName = displayName.empty() ? id : displayName;
    a.displayRank = displayRank;
    return a;
}

// Pins the default locale for one test and restores it afterwards.
class PinnedLocale {
public:
    explicit PinnedLocale(const char* name) : saved_(icu::Locale::getDefault())
    {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(name), status);
    }
    ~PinnedLocale()
    {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(saved_, status);
    }

private:
    icu::Locale saved_;
};

TEST(TolvanConfig, EmptyObjectReadsAsTheReadingDefaults)
{
    const TolvanConfig c = TolvanConfig::fromJSON(parse("{}"));
    EXPECT_EQ(c, TolvanConfig{});
    EXPECT_EQ(c.schemaVersion, 2);
    EXPECT_EQ(TolvanConfig::currentSchema, 2);
    EXPECT_TRUE(c.apps.empty() && c.devices.empty() && c.bluetooth.empty() && c.lanes.empty() &&
                c.duckRules.empty() && c.focusLinks.empty() && c.groups.empty() && c.customEQPresets.empty() &&
                c.headphoneProfiles.empty() && c.historicallyAudibleAppIDs.empty() &&
                c.audibleAppLastHeardAt.empty() && c.hiddenAppIDs.empty() && c.manuallyVisibleAppIDs.empty());
    EXPECT_EQ(c.locks, GlobalLocks::none());
    EXPECT_EQ(c.hearingCare, HearingCareSettings::off());
    EXPECT_EQ(c.ui, UIPreferences::defaults());
    EXPECT_EQ(c.systemRows, SystemRowSettings::defaults());
    EXPECT_EQ(c.smart, SmartSettings::defaults());
    EXPECT_EQ(c.globalListening, kelmar::GlobalListeningSettings::off());
    EXPECT_FALSE(c.stageModePersisted);
    EXPECT_FALSE(c.startAtLogin);
    EXPECT_TRUE(c.superVolumeKeys);
    EXPECT_EQ(c.softMasterPercent, 100.0);
    EXPECT_FALSE(c.softMasterMuted);
}

TEST(TolvanConfig, EachKeyFallsBackOnItsOwn)
{
    const TolvanConfig d;
    expectReads<TolvanConfig>({
        {"schema 7 is kept", R"({"schemaVersion": 7})", with(d, [](auto& c) { c.schemaVersion = 7; })},
        {"schema 1 is kept (upgrading is the store's job)", R"({"schemaVersion": 1})",
         with(d, [](auto& c) { c.schemaVersion = 1; })},
        {"schema as text", R"({"schemaVersion": "2"})", d},
        {"schema not an integer", R"({"schemaVersion": 1.5})", d},
        {"schema beyond 64 bits", R"({"schemaVersion": 1e40})", d},
        {"schema null", R"({"schemaVersion": null})", d},
        {"volume keys null", R"({"superVolumeKeys": null})", d},
        {"volume keys as text", R"({"superVolumeKeys": "false"})", d},
        {"volume keys off", R"({"superVolumeKeys": false})", with(d, [](auto& c) { c.superVolumeKeys = false; })},
        {"soft master as text", R"({"softMasterPercent": "50"})", d},
        {"soft master is not limited", R"({"softMasterPercent": 250})",
         with(d, [](auto& c) { c.softMasterPercent = 250.0; })},
        {"negative soft master is kept", R"({"softMasterPercent": -5})",
         with(d, [](auto& c) { c.softMasterPercent = -5.0; })},
        {"one app without id empties apps",
         R"({"apps": [{"id": "a"}, {"id": "b"}, {"displayName": "no id"}], "startAtLogin": true})",
         with(d, [](auto& c) { c.startAtLogin = true; })},
        {"apps as an object", R"({"apps": {"id": "a"}})", d},
        {"one device without id empties devices", R"({"devices": [{"id": "d"}, {"nickname": "x"}]})", d},
        {"one group without id empties groups", R"({"groups": [{"id": "g"}, {"name": "x"}]})", d},
        {"one lane without a device empties lanes", R"({"lanes": [{"appBundleID": "a"}]})", d},
        {"one rule without a trigger empties duckRules", R"({"duckRules": [{"id": "r"}]})", d},
        {"one focus link without configName empties focusLinks",
         R"({"focusLinks": [{"id": "f", "focusName": "Work", "configName": "Desk"}, {"id": "g", "focusName": "Play"}]})",
         d},
        {"one Bluetooth memory without id empties bluetooth", R"({"bluetooth": [{"name": "Buds"}]})", d},
        {"one preset missing a key empties customEQPresets", R"({"customEQPresets": [{"id": "p", "name": "P"}]})", d},
        {"one profile missing a key empties headphoneProfiles", R"({"headphoneProfiles": [{"id": "h"}]})", d},
        {"one hidden id not text", R"({"hiddenAppIDs": ["a", 1], "manuallyVisibleAppIDs": ["b"]})",
         with(d, [](auto& c) { c.manuallyVisibleAppIDs = {"b"}; })},
        {"lists keep their order and duplicates", R"({"historicallyAudibleAppIDs": ["c", "a", "c"]})",
         with(d, [](auto& c) { c.historicallyAudibleAppIDs = {"c", "a", "c"}; })},
        {"heard map with a text value", R"({"audibleAppLastHeardAt": {"a": 1.5, "b": "x"}})", d},
        {"heard map read", R"({"audibleAppLastHeardAt": {"a": 1.5, "b": 2}})",
         with(d, [](auto& c) { c.audibleAppLastHeardAt = {{"a", 1.5}, {"b", 2.0}}; })},
        {"locks with mute only", R"({"locks": {"mute": true}})", with(d, [](auto& c) { c.locks.mute = true; })},
        {"locks as a Boolean", R"({"locks": true})", d},
        {"hearing care as an array", R"({"hearingCare": [true]})", d},
        {"ui with a bad member keeps the good ones", R"({"ui": {"pinned": true, "windowHeight": "tall"}})",
         with(d, [](auto& c) { c.ui.pinned = true; })},
        {"smart as text", R"({"smart": "on"})", d},
        {"smart with an older key", R"({"smart": {"followMeDuckDB": 0}})",
         with(d, [](auto& c) { c.smart.followMeBackgroundPercent = 100.0; })},
        {"system rows as a number", R"({"systemRows": 3})", d},
        {"global listening as text", R"({"globalListening": "off"})", d},
        {"unknown keys are ignored", R"({"futureFeature": {"x": 1}, "stageModePersisted": true})",
         with(d, [](auto& c) { c.stageModePersisted = true; })},
        {"a top-level array", R"([{"schemaVersion": 2}])", std::nullopt},
        {"a top-level number", "2", std::nullopt},
        {"a top-level null", "null", std::nullopt},
    });
}

TEST(TolvanConfig, WritesAll25KeysEvenWhenEmpty)
{
    const auto written = TolvanConfig{}.toJSON();
    EXPECT_EQ(written.size(), allKeys.size());
    for (const auto& key : allKeys) EXPECT_TRUE(written.contains(key)) << key;
    EXPECT_TRUE(written.at("apps").is_array());
    EXPECT_TRUE(written.at("audibleAppLastHeardAt").is_object());
}

TEST(TolvanConfig, EqualityIsFieldByFieldAndOrdered)
{
    TolvanConfig a;
    a.apps = {appRecord("a"), appRecord("b")};
    TolvanConfig b = a;
    EXPECT_EQ(a, b);
    std::swap(b.apps[0], b.apps[1]);
    EXPECT_NE(a, b) << "the order of apps counts";

    TolvanConfig zero;
    zero.softMasterPercent = 0.0;
    TolvanConfig negativeZero;
    negativeZero.softMasterPercent = -0.0;
    EXPECT_EQ(zero, negativeZero) << "numbers compare numerically";

    TolvanConfig lateField;
    lateField.manuallyVisibleAppIDs = {"x"};
    EXPECT_NE(TolvanConfig{}, lateField) << "no field is skipped";
}

// A new user's favourites are applications with a Linux build, by the
// Flatpak ids under which they are installed and run.
TEST(TolvanConfig, FirstRunDefaultsSeedFavouritesByTheirLinuxIdentifiers)
{
    const TolvanConfig c = TolvanConfig::firstRunDefaults();
    const std::vector<std::pair<std::string, std::string>> seeded{
        {"com.google.Chrome", "Chrome"},
        {"org.musescore.MuseScore", "MuseScore"},
    };
    ASSERT_EQ(c.apps.size(), seeded.size());
    for (std::size_t i = 0; i < seeded.size(); ++i) {
        SCOPED_TRACE(seeded[i].first);
        AppAudioState expected = appRecord(seeded[i].first, std::nullopt, seeded[i].second);
        expected.favorite = true;
        expected.favoriteRank = static_cast<std::int64_t>(i);
        EXPECT_EQ(c.apps[i], expected);
        EXPECT_FALSE(c.apps[i].isEngaged());
        // The record reader gives the same values to an object holding only
        // the id and the name, but for the favourite fields.
        const auto read = AppAudioState::fromJSON(
            parse(R"({"id": ")" + seeded[i].first + R"(", "displayName": ")" + seeded[i].second + R"("})"));
        EXPECT_EQ(with(read, [&](auto& a) { a.favorite = true; a.favoriteRank = static_cast<std::int64_t>(i); }),
                  expected);
    }

    TolvanConfig rest = c;
    rest.apps.clear();
    rest.startAtLogin = false;
    EXPECT_EQ(rest, TolvanConfig::fromJSON(parse("{}"))) << "otherwise an empty document";
    EXPECT_TRUE(c.startAtLogin);
    EXPECT_TRUE(c.superVolumeKeys);
    EXPECT_EQ(c.softMasterPercent, 100.0);
    EXPECT_EQ(c.schemaVersion, 2);
    EXPECT_EQ(TolvanConfig::firstRunDefaults(), c) << "the same value on every call";
    EXPECT_EQ(roundTrip(c), c);
}

TEST(TolvanConfig, AppFindsTheFirstRecordAndUpsertReplacesIt)
{
    TolvanConfig c;
    c.apps = {appRecord("a", 1), appRecord("b"), appRecord("a", 2)};
    EXPECT_EQ(c.app("a")->displayRank, 1);
    EXPECT_EQ(c.app("A"), std::nullopt) << "exact, case-sensitive";
    EXPECT_EQ(c.app("z"), std::nullopt);

    c.upsertApp(appRecord("a", 9));
    ASSERT_EQ(c.apps.size(), 3u);
    EXPECT_EQ(c.apps[0].displayRank, 9);
    EXPECT_EQ(c.apps[2].displayRank, 2) << "only the first is replaced";

    c.upsertApp(appRecord("c"));
    ASSERT_EQ(c.apps.size(), 4u);
    EXPECT_EQ(c.apps[3].id, "c");
}

TEST(TolvanConfig, RememberAudibleAppsAddsOnlyWhatIsNew)
{
    TolvanConfig c;
    c.historicallyAudibleAppIDs = {"c"};
    EXPECT_TRUE(c.rememberAudibleApps({"", "b", "a"}));
    EXPECT_EQ(c.historicallyAudibleAppIDs, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(c.rememberAudibleApps({"a"}));
    EXPECT_FALSE(c.rememberAudibleApps({""}));

    TolvanConfig twice;
    twice.historicallyAudibleAppIDs = {"c", "c"};
    EXPECT_FALSE(twice.rememberAudibleApps({"c"}));
    EXPECT_EQ(twice.historicallyAudibleAppIDs, (std::vector<std::string>{"c", "c"})) << "unchanged when nothing is new";

    TolvanConfig order;
    order.historicallyAudibleAppIDs = {"b", "b"};
    EXPECT_TRUE(order.rememberAudibleApps({"Z", "a"}));
    EXPECT_EQ(order.historicallyAudibleAppIDs, (std::vector<std::string>{"Z", "a", "b"})) << "code-point order";
}

TEST(TolvanConfig, SetAppVisibleRewritesBothListsSorted)
{
    TolvanConfig c;
    c.hiddenAppIDs = {"z", "z"};
    c.manuallyVisibleAppIDs = {"x", "m"};
    c.setAppVisible("x", false);
    EXPECT_EQ(c.hiddenAppIDs, (std::vector<std::string>{"x", "z"}));
    EXPECT_EQ(c.manuallyVisibleAppIDs, (std::vector<std::string>{"m"}));

    c.setAppVisible("z", true);
    EXPECT_EQ(c.hiddenAppIDs, (std::vector<std::string>{"x"}));
    EXPECT_EQ(c.manuallyVisibleAppIDs, (std::vector<std::string>{"m", "z"}));
}

TEST(TolvanConfig, AppendUnrankedRanksAfterTheHighestInNameOrder)
{
    PinnedLocale locale("en_US");
    TolvanConfig c;
    c.apps = {appRecord("b", 4), appRecord("c", 9)};
    c.hiddenAppIDs = {"h"};
    const std::vector<std::pair<std::string, std::string>> listed{
        {"b", "beta"}, {"a", "Alpha"}, {"h", "Hidden"}, {"", "None"}};

    EXPECT_TRUE(c.appendUnrankedMixerApps(listed));
    ASSERT_EQ(c.apps.size(), 3u);
    EXPECT_EQ(c.apps[2], appRecord("a", 10, "Alpha"));
    EXPECT_FALSE(c.app("h"));
    EXPECT_FALSE(c.appendUnrankedMixerApps(listed)) << "nothing left to rank";
}

TEST(TolvanConfig, AppendUnrankedOrdersEqualNamesByIdentifier)
{
    PinnedLocale locale("en_US");
    TolvanConfig c;
    EXPECT_TRUE(c.appendUnrankedMixerApps({{"3", "beta"}, {"2", "Alpha"}, {"1", "alpha"}}));
    ASSERT_EQ(c.apps.size(), 3u);
    EXPECT_EQ(c.app("1")->displayRank, 0) << "ranks start at 0 when none is stored";
    EXPECT_EQ(c.app("2")->displayRank, 1);
    EXPECT_EQ(c.app("3")->displayRank, 2);
}

TEST(TolvanConfig, AppendUnrankedUpdatesExistingRecords)
{
    PinnedLocale locale("en_US");
    TolvanConfig c;
    AppAudioState named = appRecord("n");
    named.volume = 0.5;
    AppAudioState unnamed = appRecord("u");
    unnamed.displayName = "";
    c.apps = {named, unnamed, appRecord("r", -3)};

    EXPECT_TRUE(c.appendUnrankedMixerApps({{"n", "Later Name"}, {"u", "Other"}, {"u", "Unnamed"}}));
    ASSERT_EQ(c.apps.size(), 3u);
    EXPECT_EQ(c.apps[0].displayName, "n") << "a stored name is kept";
    EXPECT_EQ(c.apps[0].volume, 0.5);
    EXPECT_EQ(c.apps[0].displayRank, -2) << "one above the highest rank, even a negative one";
    EXPECT_EQ(c.apps[1].displayName, "Unnamed") << "the later pair's name wins and fills an empty name";
    EXPECT_EQ(c.apps[1].displayRank, -1);
}

TEST(TolvanConfig, AppendUnrankedSaturatesAtTheLargestRank)
{
    PinnedLocale locale("en_US");
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    TolvanConfig c;
    c.apps = {appRecord("top", largest)};
    EXPECT_TRUE(c.appendUnrankedMixerApps({{"x", "X"}, {"y", "Y"}}));
    EXPECT_EQ(c.app("x")->displayRank, largest);
    EXPECT_EQ(c.app("y")->displayRank, largest);
}

TEST(TolvanConfig, AdoptAppOwnedSettingsCopiesOnlyThose)
{
    TolvanConfig mine;
    mine.softMasterPercent = 40.0;
    mine.apps = {appRecord("a")};
    TolvanConfig theirs;
    theirs.ui.pinned = true;
    theirs.startAtLogin = true;
    theirs.superVolumeKeys = false;
    theirs.softMasterPercent = 90.0;
    theirs.stageModePersisted = true;

    TolvanConfig expected = mine;
    expected.ui = theirs.ui;
    expected.startAtLogin = true;
    expected.superVolumeKeys = false;
    mine.adoptAppOwnedSettings(theirs);
    EXPECT_EQ(mine, expected);
}

TEST(TolvanConfig, WriterRefusesNonFiniteNumbersWherePlaced)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<const char*, std::function<void(TolvanConfig&)>>> placements{
        {"soft master", [&](TolvanConfig& c) { c.softMasterPercent = nan; }},
        {"heard time", [&](TolvanConfig& c) { c.audibleAppLastHeardAt["a"] = inf; }},
        {"per-device volume", [&](TolvanConfig& c) { c.apps = {with(appRecord("a"), [&](auto& a) { a.volumePerDevice["d"] = nan; })}; }},
        {"timed mute", [&](TolvanConfig& c) { c.apps = {with(appRecord("a"), [&](auto& a) { a.timedMuteUntil = -inf; })}; }},
        {"window height", [&](TolvanConfig& c) { c.ui.windowHeight = inf; }},
        {"Bluetooth volume", [&](TolvanConfig& c) {
             BluetoothDeviceMemory m;
             m.id = "bt";
             m.savedVolume = nan;
             c.bluetooth = {m};
         }},
        {"boost", [&](TolvanConfig& c) { c.systemRows.systemChain.overdrive.multiplier = nan; }},
    };
    for (const auto& [name, place] : placements) {
        SCOPED_TRACE(name);
        TolvanConfig c;
        place(c);
        EXPECT_THROW(kelmar::json::dump(c.toJSON()), kelmar::json::EncodingError);
    }
}

} // namespace

#include "SampleConfig.hpp"

namespace {

TEST(TolvanConfig, FullyPopulatedConfigurationRoundTrips)
{
    const TolvanConfig sample = sampleConfig();
    // Every field differs from its reading default, so a field the writer or
    // reader drops cannot go unnoticed.
    const Json written = sample.toJSON();
    const Json defaults = TolvanConfig{}.toJSON();
    for (const auto& key : allKeys) EXPECT_NE(written.at(key), defaults.at(key)) << key;

    EXPECT_EQ(roundTrip(sample), sample);
    EXPECT_EQ(TolvanConfig::fromJSON(parse(kelmar::json::dumpPretty(written))), sample);
}

} // namespace
