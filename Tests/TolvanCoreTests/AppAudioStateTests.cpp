#include "TolvanCore/AppAudioState.hpp"

#include "ReadingTable.hpp"

#include <limits>

using namespace tolvan;
using namespace tolvan::testing;

namespace {

AppAudioState bare(const std::string& id)
{
    AppAudioState a;
    a.id = id;
    a.displayName = id;
    return a;
}

kelmar::ChainSettings chainWithOneActiveSlot()
{
    kelmar::ChainSettings chain;
    chain.slots.emplace_back("s1", kelmar::EffectKind::eq10, "", false, std::vector<std::uint8_t>{'{', '}'});
    return chain;
}

TEST(AppAudioState, ReadsLenientlyWithTheVolumeLimited)
{
    const AppAudioState a = bare("com.example.a");
    expectReads<AppAudioState>({
        {"only an id", R"({"id": "com.example.a"})", a},
        {"loud volume", R"({"id": "com.example.a", "volume": 1.7})", a},
        {"negative volume", R"({"id": "com.example.a", "volume": -0.2})", with(a, [](auto& s) { s.volume = 0.0; })},
        {"volume as text", R"({"id": "com.example.a", "volume": "half"})", a},
        {"empty display name is kept", R"({"id": "com.example.a", "displayName": ""})",
         with(a, [](auto& s) { s.displayName = ""; })},
        {"null display name takes the id", R"({"id": "com.example.a", "displayName": null})", a},
        {"display rank null or text", R"({"id": "com.example.a", "displayRank": "3", "timedMuteUntil": null})", a},
        {"chain missing a key", R"({"id": "com.example.a", "muted": true, "chain": {"slots": [], "bypassed": false}})",
         with(a, [](auto& s) { s.muted = true; })},
        {"chain not an object", R"({"id": "com.example.a", "chain": [1]})", a},
        {"one bad pinned id", R"({"id": "com.example.a", "pinnedEffectIDs": ["s1", 2]})", a},
        {"one bad per-device volume", R"({"id": "com.example.a", "volumePerDevice": {"d1": 0.5, "d2": "x"}})", a},
        {"per-device volumes are not limited", R"({"id": "com.example.a", "volumePerDevice": {"d1": 2.5}})",
         with(a, [](auto& s) { s.volumePerDevice = {{"d1", 2.5}}; })},
        {"fractional favourite rank", R"({"id": "com.example.a", "favoriteRank": 1.5})", a},
        {"no id", R"({"displayName": "A"})", std::nullopt},
        {"numeric id", R"({"id": 12})", std::nullopt},
        {"null id", R"({"id": null})", std::nullopt},
        {"not an object", R"("com.example.a")", std::nullopt},
    });
}

TEST(AppAudioState, OnlyAnIdGivesAnUnengagedRecordWithDefaults)
{
    const AppAudioState a = AppAudioState::fromJSON(kelmar::json::parse(R"({"id": "x"})"));
    EXPECT_EQ(a.displayName, "x");
    EXPECT_EQ(a.volume, 1.0);
    EXPECT_TRUE(a.metersEnabled);
    EXPECT_EQ(a.chain, kelmar::ChainSettings::empty());
    EXPECT_EQ(a.displayRank, std::nullopt);
    EXPECT_EQ(a.timedMuteUntil, std::nullopt);
    EXPECT_FALSE(a.favorite || a.muted || a.showInMenuBar || a.directLocked || a.muteWhileBypassed ||
                 a.controlAttached || a.steadyVolume);
    EXPECT_FALSE(a.isEngaged());
}

TEST(AppAudioState, InitialiserLimitsTheVolumeOnly)
{
    const auto make = [](double volume) {
        return AppAudioState("a", "A", volume, false, {}, "", false, 0, {}, false, true, false, {}, false, {},
                             {{"d", 9.0}}, false, false);
    };
    EXPECT_EQ(make(1.7).volume, 1.0);
    EXPECT_EQ(make(-0.2).volume, 0.0);
    EXPECT_EQ(make(std::numeric_limits<double>::quiet_NaN()).volume, 1.0);
    EXPECT_EQ(make(0.5).volumePerDevice.at("d"), 9.0);
}

TEST(AppAudioState, IsEngagedFollowsTheFirstMatchingRule)
{
    struct Row {
        const char* name;
        AppAudioState state;
        bool engaged;
    };
    const AppAudioState a = bare("a");
    const std::vector<Row> rows{
        {"nothing set", a, false},
        {"direct lock beats mute", with(a, [](auto& s) { s.directLocked = true; s.muted = true; }), false},
        {"direct lock beats control", with(a, [](auto& s) { s.directLocked = true; s.controlAttached = true; }), false},
        {"control attached", with(a, [](auto& s) { s.controlAttached = true; }), true},
        {"volume within tolerance", with(a, [](auto& s) { s.volume = 0.99995; }), false},
        {"volume outside tolerance", with(a, [](auto& s) { s.volume = 0.9998; }), true},
        {"muted", with(a, [](auto& s) { s.muted = true; }), true},
        {"active slot", with(a, [](auto& s) { s.chain = chainWithOneActiveSlot(); }), true},
        {"bypassed chain", with(a, [](auto& s) { s.chain = chainWithOneActiveSlot(); s.chain.bypassed = true; }),
         false},
        {"boost", with(a, [](auto& s) { s.chain.overdrive = kelmar::OverdriveSettings(2.0); }), true},
        {"redirect", with(a, [](auto& s) { s.redirectUID = "dev"; }), true},
        {"timed mute in the past", with(a, [](auto& s) { s.timedMuteUntil = 1.0; }), true},
        {"steady volume", with(a, [](auto& s) { s.steadyVolume = true; }), true},
        {"per-device volume within tolerance", with(a, [](auto& s) { s.volumePerDevice = {{"d", 1.00001}}; }), false},
        {"per-device volume lowered", with(a, [](auto& s) { s.volumePerDevice = {{"d", 0.5}}; }), true},
        {"display-only switches", with(a, [](auto& s) {
             s.favorite = true;
             s.favoriteRank = 3;
             s.displayRank = 1;
             s.showInMenuBar = true;
             s.metersEnabled = false;
             s.muteWhileBypassed = true;
             s.pinnedEffectIDs = {"s1"};
         }),
         false},
    };
    for (const auto& row : rows) EXPECT_EQ(row.state.isEngaged(), row.engaged) << row.name;
}

TEST(AppAudioState, WriterOmitsAbsentOptionalsAndRoundTrips)
{
    const auto written = bare("a").toJSON();
    EXPECT_FALSE(written.contains("displayRank"));
    EXPECT_FALSE(written.contains("timedMuteUntil"));
    EXPECT_EQ(written.size(), 16u);

    const AppAudioState full("a", "Alpha", 0.25, true, chainWithOneActiveSlot(), "dev", true, 4, -7, true, false, true,
                             1700000000.25, true, {"s1", "s2"}, {{"d1", 0.5}, {"d2", 1.5}}, true, true);
    EXPECT_EQ(roundTrip(full), full);
}

} // namespace
