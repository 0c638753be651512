#include "TolvanCore/SceneLoadPolicy.hpp"

#include "Support/JSONCoding.hpp"
#include "SampleConfig.hpp"
#include "TolvanCore/TolvanConfig.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>

using tolvan::TolvanConfig;
namespace SceneLoadPolicy = tolvan::SceneLoadPolicy;
namespace json = kelmar::json;

namespace {

TolvanConfig config(const char* text) { return TolvanConfig::fromJSON(json::parse(text)); }

template <class T>
std::vector<std::string> idsOf(const std::vector<T>& records)
{
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.id);
    return out;
}

TEST(SceneLoadPolicy, AppsMergeByIdentifierWithTheScenesFirst)
{
    const auto live = config(R"({"apps":[{"id":"A","volume":0.5},{"id":"B"}]})");
    const auto scene = config(R"({"apps":[{"id":"C"},{"id":"A","volume":0.2}]})");
    const auto merged = SceneLoadPolicy::merge(scene, live);
    EXPECT_EQ(idsOf(merged.apps), (std::vector<std::string>{"C", "A", "B"}));
    EXPECT_EQ(merged.apps[1].volume, 0.2);
    EXPECT_EQ(merged.apps[2], live.apps[1]);
}

struct ListMergeCase {
    std::string label;
    std::vector<std::string> scene;
    std::vector<std::string> live;
    std::vector<std::string> merged;
};

class SceneListMerge : public ::testing::TestWithParam<ListMergeCase> {};

json::Json records(const std::vector<std::string>& idList, const char* extraKey, json::Json extra)
{
    json::Json out = json::Json::array();
    for (const auto& id : idList) out.push_back({{"id", id}, {extraKey, extra}});
    return out;
}

// The same rule for applications, output groups and equaliser presets.
TEST_P(SceneListMerge, SceneListThenUnknownLiveEntries)
{
    const auto& c = GetParam();
    const auto make = [](const std::vector<std::string>& idList, const char* tag) {
        json::Json doc = {{"apps", records(idList, "displayName", tag)},
                          {"groups", records(idList, "name", tag)}};
        auto result = TolvanConfig::fromJSON(doc);
        EXPECT_EQ(result.apps.size(), idList.size());
        EXPECT_EQ(result.groups.size(), idList.size());
        return result;
    };
    const auto merged = SceneLoadPolicy::merge(make(c.scene, "scene"), make(c.live, "live"));
    EXPECT_EQ(idsOf(merged.apps), c.merged);
    EXPECT_EQ(idsOf(merged.groups), c.merged);
    for (std::size_t i = 0; i < merged.apps.size(); ++i)
        EXPECT_EQ(merged.apps[i].displayName, i < c.scene.size() ? "scene" : "live");
}

INSTANTIATE_TEST_SUITE_P(
    Table, SceneListMerge,
    ::testing::Values(ListMergeCase{"emptyScene", {}, {"A", "B"}, {"A", "B"}},
                      ListMergeCase{"emptyLive", {"A"}, {}, {"A"}},
                      ListMergeCase{"liveDuplicatesDropped", {"X"}, {"X", "Y", "X"}, {"X", "Y"}},
                      ListMergeCase{"sceneDuplicatesKept", {"X", "X"}, {"Y"}, {"X", "X", "Y"}},
                      ListMergeCase{"caseSensitive", {"a"}, {"A"}, {"a", "A"}}),
    [](const auto& info) { return info.param.label; });

TEST(SceneLoadPolicy, FieldsComeFromTheirSide)
{
    const auto live = config(R"({
        "schemaVersion": 3, "devices": [{"id": "live-dev"}], "hiddenAppIDs": ["live.hidden"],
        "manuallyVisibleAppIDs": ["live.shown"], "historicallyAudibleAppIDs": ["live.heard"],
        "audibleAppLastHeardAt": {"live.heard": 5}, "stageModePersisted": true, "startAtLogin": true,
        "superVolumeKeys": false, "softMasterPercent": 80, "softMasterMuted": false,
        "locks": {}, "duckRules": [{"id": "live-rule", "triggerBundleID": "t"}],
        "lanes": [{"id": "live-lane", "appBundleID": "a", "deviceUID": "d"}]
    })");
    auto scene = config(R"({
        "schemaVersion": 1, "devices": [{"id": "scene-dev"}], "hiddenAppIDs": ["scene.hidden"],
        "softMasterPercent": 30, "softMasterMuted": true, "startAtLogin": false, "superVolumeKeys": true,
        "duckRules": [], "lanes": [{"id": "scene-lane", "appBundleID": "a", "deviceUID": "e"}]
    })");
    scene.ui = live.ui;
    scene.ui.pinned = !live.ui.pinned;
    scene.smart = live.smart;
    scene.smart.followMe = !live.smart.followMe;
    scene.locks = live.locks;
    scene.locks.volume = !live.locks.volume;

    const auto merged = SceneLoadPolicy::merge(scene, live);
    // Live.
    EXPECT_EQ(merged.schemaVersion, 3);
    EXPECT_EQ(merged.devices, live.devices);
    EXPECT_EQ(merged.hiddenAppIDs, live.hiddenAppIDs);
    EXPECT_EQ(merged.manuallyVisibleAppIDs, live.manuallyVisibleAppIDs);
    EXPECT_EQ(merged.historicallyAudibleAppIDs, live.historicallyAudibleAppIDs);
    EXPECT_EQ(merged.audibleAppLastHeardAt, live.audibleAppLastHeardAt);
    EXPECT_EQ(merged.ui, live.ui);
    EXPECT_TRUE(merged.stageModePersisted);
    EXPECT_TRUE(merged.startAtLogin);
    EXPECT_FALSE(merged.superVolumeKeys);
    // Scene, replaced rather than merged.
    EXPECT_EQ(merged.smart, scene.smart);
    EXPECT_EQ(merged.locks, scene.locks);
    EXPECT_EQ(merged.softMasterPercent, 30);
    EXPECT_TRUE(merged.softMasterMuted);
    EXPECT_TRUE(merged.duckRules.empty());
    EXPECT_EQ(merged.lanes, scene.lanes);
}

// Where each stored key of the result comes from. Lists merged by
// identifier take the scene's list here, the live one being empty.
enum class Side { scene, live };

struct FieldSource {
    const char* key;
    Side side;
};

constexpr FieldSource fieldSources[] = {
    {"schemaVersion", Side::live},
    {"apps", Side::scene},
    {"devices", Side::live},
    {"locks", Side::scene},
    {"bluetooth", Side::live},
    {"lanes", Side::scene},
    {"duckRules", Side::scene},
    {"focusLinks", Side::scene},
    {"hearingCare", Side::scene},
    {"groups", Side::scene},
    {"ui", Side::live},
    {"systemRows", Side::scene},
    {"customEQPresets", Side::scene},
    {"headphoneProfiles", Side::live},
    {"stageModePersisted", Side::live},
    {"startAtLogin", Side::live},
    {"superVolumeKeys", Side::live},
    {"softMasterPercent", Side::scene},
    {"softMasterMuted", Side::scene},
    {"smart", Side::scene},
    {"globalListening", Side::live},
    {"historicallyAudibleAppIDs", Side::live},
    {"audibleAppLastHeardAt", Side::live},
    {"hiddenAppIDs", Side::live},
    {"manuallyVisibleAppIDs", Side::live},
};

void PrintTo(const FieldSource& source, std::ostream* out) { *out << source.key; }

class SceneFieldSource : public ::testing::TestWithParam<FieldSource> {};

TEST_P(SceneFieldSource, ComesFromItsSide)
{
    const auto scene = tolvan::testing::sampleConfig().toJSON();
    const auto live = TolvanConfig{}.toJSON();
    const auto merged = SceneLoadPolicy::merge(TolvanConfig::fromJSON(scene), TolvanConfig::fromJSON(live)).toJSON();
    const std::string key = GetParam().key;
    ASSERT_NE(scene.at(key), live.at(key)) << "the fixture must tell the sides apart";
    EXPECT_EQ(merged.at(key), GetParam().side == Side::scene ? scene.at(key) : live.at(key));
}

INSTANTIATE_TEST_SUITE_P(Table, SceneFieldSource, ::testing::ValuesIn(fieldSources),
                         [](const auto& info) { return std::string(info.param.key); });

// A field added to the configuration must be given its side.
TEST(SceneLoadPolicy, EveryStoredKeyHasItsSide)
{
    std::set<std::string> listed;
    for (const auto& source : fieldSources) listed.insert(source.key);
    std::set<std::string> stored;
    const auto document = TolvanConfig{}.toJSON();
    for (const auto& [key, value] : document.items()) stored.insert(key);
    EXPECT_EQ(listed, stored);
}

TEST(SceneLoadPolicy, MergingOntoItselfChangesNothing)
{
    auto self = TolvanConfig::firstRunDefaults();
    self.groups = config(R"({"groups":[{"id":"g1"},{"id":"g2"}]})").groups;
    EXPECT_EQ(SceneLoadPolicy::merge(self, self), self);
}

} // namespace
