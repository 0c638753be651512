#include "KelmarCore/ChainSettings.hpp"

#include "Support/JSONCoding.hpp"
#include "EngineTestValues.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

using namespace kelmar;
using namespace enginetest;

namespace {

EffectSlot slot(std::string id, bool bypassed = false, EffectKind kind = EffectKind::eq10)
{
    return EffectSlot{std::move(id), kind, "", bypassed, bytes("{}")};
}

std::vector<std::string> ids(const ChainSettings& chain)
{
    std::vector<std::string> out;
    for (const auto& s : chain.slots) out.push_back(s.id);
    return out;
}

// ---- EffectKind ---------------------------------------------------------------

TEST(EffectKind, StoredNamesRoundTripInDeclarationOrder)
{
    const std::vector<std::string> names = {"eq10",       "compressor",      "magicBoost", "headphoneEQ",
                                            "balancePan", "noiseSuppressor", "audioUnit"};
    ASSERT_EQ(allEffectKinds.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(rawValue(allEffectKinds[i]), names[i]);
        EXPECT_EQ(effectKindFromRawValue(names[i]), allEffectKinds[i]);
    }
    for (const char* other : {"EQ10", "Compressor", "", "audiounit", "eq10 ", "headphoneEq"})
        EXPECT_EQ(effectKindFromRawValue(other), std::nullopt) << other;
}

// ---- ChainSettings.isNeutral -----------------------------------------------------

struct ChainNeutralCase {
    const char* name;
    std::vector<bool> slotBypassed;
    double multiplier;
    bool chainBypassed;
    bool neutral;
};

class ChainNeutral : public ::testing::TestWithParam<ChainNeutralCase> {};

TEST_P(ChainNeutral, Rule)
{
    const auto& c = GetParam();
    ChainSettings chain;
    for (std::size_t i = 0; i < c.slotBypassed.size(); ++i) chain.slots.push_back(slot("s" + std::to_string(i), c.slotBypassed[i]));
    chain.overdrive.multiplier = c.multiplier;
    chain.bypassed = c.chainBypassed;
    EXPECT_EQ(chain.isNeutral(), c.neutral) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChainNeutral,
    ::testing::Values(ChainNeutralCase{"empty", {}, 1.0, false, true},
                      ChainNeutralCase{"empty at 1.001", {}, 1.001, false, true},
                      ChainNeutralCase{"empty at 1.0011", {}, 1.0011, false, false},
                      ChainNeutralCase{"empty boosted but bypassed", {}, 4.0, true, true},
                      ChainNeutralCase{"stored multiplier below one", {}, 0.5, false, true},
                      ChainNeutralCase{"one live slot", {false}, 1.0, false, false},
                      ChainNeutralCase{"one live slot, chain bypassed", {false}, 1.0, true, true},
                      ChainNeutralCase{"all slots bypassed", {true, true}, 1.0, false, true},
                      ChainNeutralCase{"all slots bypassed, boosted", {true, true}, 2.0, false, false},
                      ChainNeutralCase{"one of two live", {true, false}, 1.0, false, false}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(ChainSettings, EmptyIsNoSlotsNoBoostNotBypassed)
{
    const auto e = ChainSettings::empty();
    EXPECT_TRUE(e.slots.empty());
    EXPECT_EQ(e.overdrive.multiplier, 1.0);
    EXPECT_FALSE(e.bypassed);
    EXPECT_EQ(json::dump(e.toJSON()), R"({"bypassed":false,"overdrive":{"multiplier":1.0},"slots":[]})");
}

// ---- ChainSettings.move ------------------------------------------------------------

struct MoveCase {
    const char* name;
    std::vector<std::string> before;
    std::string slotID;
    bool up;
    std::vector<std::string> after;
};

class ChainMove : public ::testing::TestWithParam<MoveCase> {};

TEST_P(ChainMove, SwapsWithNeighbourOrLeavesAlone)
{
    const auto& c = GetParam();
    ChainSettings chain;
    for (const auto& id : c.before) chain.slots.push_back(slot(id));
    chain.move(c.slotID, c.up);
    EXPECT_EQ(ids(chain), c.after) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChainMove,
    ::testing::Values(MoveCase{"middle up", {"a", "b", "c"}, "b", true, {"b", "a", "c"}},
                      MoveCase{"middle down", {"a", "b", "c"}, "b", false, {"a", "c", "b"}},
                      MoveCase{"first up", {"a", "b", "c"}, "a", true, {"a", "b", "c"}},
                      MoveCase{"last down", {"a", "b", "c"}, "c", false, {"a", "b", "c"}},
                      MoveCase{"last up", {"a", "b", "c"}, "c", true, {"a", "c", "b"}},
                      MoveCase{"unknown id", {"a", "b"}, "z", true, {"a", "b"}},
                      MoveCase{"id differs in case", {"a", "b"}, "B", true, {"a", "b"}},
                      MoveCase{"empty chain", {}, "a", false, {}}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(ChainSettings, MoveTakesTheFirstOfEqualIDs)
{
    ChainSettings chain;
    for (const char* nick : {"first", "second", "third"}) {
        chain.slots.push_back(slot("d"));
        chain.slots.back().nickname = nick;
    }
    chain.move("d", false);
    EXPECT_EQ(chain.slots[0].nickname, "second");
    EXPECT_EQ(chain.slots[1].nickname, "first");
    EXPECT_EQ(chain.slots[2].nickname, "third");
    chain.move("d", true); // the first "d" is now "second", already at the start
    EXPECT_EQ(chain.slots[0].nickname, "second");
}

// ---- equality and identity ---------------------------------------------------------------

TEST(AUComponentKey, EqualityAndHashCoverAllFields)
{
    const AUComponentKey base{0x61756678, 0x64656c79, 0x6170706c, "Delay", "Maker"};
    AUComponentKey renamed = base;
    renamed.name = "Delay 2";
    AUComponentKey otherMaker = base;
    otherMaker.manufacturerName = "Other";
    AUComponentKey otherSubtype = base;
    otherSubtype.subtype = 1;
    EXPECT_NE(base, renamed);
    EXPECT_NE(base, otherMaker);
    EXPECT_NE(base, otherSubtype);
    std::unordered_set<AUComponentKey> set{base, renamed, otherMaker, otherSubtype, base};
    EXPECT_EQ(set.size(), 4u);
}

TEST(EffectSlot, EqualityIsFieldByField)
{
    const EffectSlot base = slot("a");
    auto check = [&](auto mutate) {
        EffectSlot other = base;
        mutate(other);
        EXPECT_NE(other, base);
    };
    check([](EffectSlot& s) { s.id = "b"; });
    check([](EffectSlot& s) { s.kind = EffectKind::compressor; });
    check([](EffectSlot& s) { s.nickname = "x"; });
    check([](EffectSlot& s) { s.bypassed = true; });
    check([](EffectSlot& s) { s.settingsJSON.push_back(' '); });
    check([](EffectSlot& s) { s.auComponent = AUComponentKey{}; });
    check([](EffectSlot& s) { s.audioUnitPreset = std::vector<std::uint8_t>{}; });
    EXPECT_EQ(base, slot("a"));
}

// ---- JSON ---------------------------------------------------------------------------

ChainSettings sampleChain()
{
    ChainSettings chain;
    chain.slots.push_back(EffectSlot{"A1", EffectKind::eq10, "Tone", false,
                                     bytes(R"({"bandGainsDB":[1,2,3,4,5,6,7,8,9,10],"preampDB":0,"enabled":true})")});
    chain.slots.push_back(EffectSlot{"B2", EffectKind::audioUnit, "", true, {},
                                     AUComponentKey{0x61756678, 4294967295u, 0, "Plug", "Maker"},
                                     std::vector<std::uint8_t>{0, 1, 2, 255}});
    chain.slots.push_back(EffectSlot{"C3", EffectKind::headphoneEQ, "", false, bytes("not json at all")});
    chain.overdrive = OverdriveSettings(2.0);
    chain.bypassed = false;
    return chain;
}

TEST(ChainSettingsJSON, RoundTripKeepsEverySlotField)
{
    const auto chain = sampleChain();
    const auto text = json::dump(chain.toJSON());
    EXPECT_EQ(ChainSettings::fromJSON(json::parse(text)), chain);
}

TEST(ChainSettingsJSON, OptionalSlotKeysAreOmittedWhenAbsentAndNullReadsAsAbsent)
{
    const auto written = slot("a").toJSON();
    EXPECT_FALSE(written.contains("auComponent"));
    EXPECT_FALSE(written.contains("audioUnitPreset"));
    EXPECT_EQ(EffectSlot::fromJSON(written), slot("a"));

    auto withNulls = written;
    withNulls["auComponent"] = nullptr;
    withNulls["audioUnitPreset"] = nullptr;
    const auto read = EffectSlot::fromJSON(withNulls);
    EXPECT_FALSE(read.auComponent.has_value());
    EXPECT_FALSE(read.audioUnitPreset.has_value());
}

TEST(ChainSettingsJSON, EmptySettingsAreTheEmptyBase64String)
{
    EffectSlot s = slot("a");
    s.settingsJSON.clear();
    const auto written = s.toJSON();
    EXPECT_EQ(written["settingsJSON"], "");
    EXPECT_TRUE(EffectSlot::fromJSON(written).settingsJSON.empty());
}

TEST(ChainSettingsJSON, SettingsTravelAsStandardBase64AndAreNotParsed)
{
    const auto written = sampleChain().toJSON();
    EXPECT_EQ(written["slots"][2]["settingsJSON"], "bm90IGpzb24gYXQgYWxs"); // "not json at all"
    EXPECT_EQ(written["slots"][1]["audioUnitPreset"], "AAEC/w==");
    EXPECT_EQ(written["slots"][1]["auComponent"]["subtype"], 4294967295u);
}

TEST(ChainSettingsJSON, UnknownKeysAreIgnoredAndKeyOrderIsFree)
{
    const auto text = R"({"extra": [1, 2], "bypassed": true, "overdrive": {"multiplier": 6, "x": 1},
        "slots": [{"settingsJSON": "e30=", "bypassed": false, "nickname": "n", "kind": "compressor", "id": "z",
                   "future": {"a": 1}}]})";
    const auto chain = ChainSettings::fromJSON(json::parse(text));
    ASSERT_EQ(chain.slots.size(), 1u);
    EXPECT_EQ(chain.slots[0].kind, EffectKind::compressor);
    EXPECT_EQ(chain.slots[0].settingsJSON, bytes("{}"));
    EXPECT_EQ(chain.overdrive.multiplier, 6.0) << "stored multipliers are not clamped";
    EXPECT_TRUE(chain.bypassed);
}

// Each mutation of a valid chain document must make the whole chain fail.
struct ChainStrictCase {
    const char* name;
    std::function<void(json::Json&)> damage;
};

class ChainStrictReading : public ::testing::TestWithParam<ChainStrictCase> {};

TEST_P(ChainStrictReading, FailsTheWholeChain)
{
    json::Json doc = sampleChain().toJSON();
    ASSERT_NO_THROW(ChainSettings::fromJSON(doc));
    GetParam().damage(doc);
    EXPECT_THROW(ChainSettings::fromJSON(doc), json::DecodingError) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChainStrictReading,
    ::testing::Values(
        ChainStrictCase{"no slots", [](json::Json& d) { d.erase("slots"); }},
        ChainStrictCase{"slots not an array", [](json::Json& d) { d["slots"] = json::Json::object(); }},
        ChainStrictCase{"no overdrive", [](json::Json& d) { d.erase("overdrive"); }},
        ChainStrictCase{"overdrive without multiplier", [](json::Json& d) { d["overdrive"] = json::Json::object(); }},
        ChainStrictCase{"multiplier as text", [](json::Json& d) { d["overdrive"]["multiplier"] = "2"; }},
        ChainStrictCase{"no bypassed", [](json::Json& d) { d.erase("bypassed"); }},
        ChainStrictCase{"bypassed as number", [](json::Json& d) { d["bypassed"] = 0; }},
        ChainStrictCase{"slot kind in other case", [](json::Json& d) { d["slots"][0]["kind"] = "EQ10"; }},
        ChainStrictCase{"slot kind unknown", [](json::Json& d) { d["slots"][0]["kind"] = "reverb"; }},
        ChainStrictCase{"slot without id", [](json::Json& d) { d["slots"][0].erase("id"); }},
        ChainStrictCase{"slot id as number", [](json::Json& d) { d["slots"][0]["id"] = 7; }},
        ChainStrictCase{"slot without nickname", [](json::Json& d) { d["slots"][0].erase("nickname"); }},
        ChainStrictCase{"slot without bypassed", [](json::Json& d) { d["slots"][0].erase("bypassed"); }},
        ChainStrictCase{"slot without settings", [](json::Json& d) { d["slots"][0].erase("settingsJSON"); }},
        ChainStrictCase{"settings not Base64", [](json::Json& d) { d["slots"][0]["settingsJSON"] = "e30"; }},
        ChainStrictCase{"settings with bad characters", [](json::Json& d) { d["slots"][0]["settingsJSON"] = "e3!="; }},
        ChainStrictCase{"preset not Base64", [](json::Json& d) { d["slots"][1]["audioUnitPreset"] = "%%%%"; }},
        ChainStrictCase{"preset as array", [](json::Json& d) { d["slots"][1]["audioUnitPreset"] = json::Json::array(); }},
        ChainStrictCase{"component code too large", [](json::Json& d) { d["slots"][1]["auComponent"]["type"] = 4294967296; }},
        ChainStrictCase{"component code negative", [](json::Json& d) { d["slots"][1]["auComponent"]["manufacturer"] = -1; }},
        ChainStrictCase{"component code fractional", [](json::Json& d) { d["slots"][1]["auComponent"]["subtype"] = 1.5; }},
        ChainStrictCase{"component without name", [](json::Json& d) { d["slots"][1]["auComponent"].erase("name"); }},
        ChainStrictCase{"component not an object", [](json::Json& d) { d["slots"][1]["auComponent"] = "key"; }},
        ChainStrictCase{"slot not an object", [](json::Json& d) { d["slots"][0] = "slot"; }}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(ChainSettingsJSON, NonObjectDocumentsFail)
{
    for (const char* text : {"null", "[]", "\"chain\"", "1"})
        EXPECT_THROW(ChainSettings::fromJSON(json::parse(text)), json::DecodingError) << text;
}

} // namespace
