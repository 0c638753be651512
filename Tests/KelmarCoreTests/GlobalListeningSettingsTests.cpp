#include "KelmarCore/GlobalListeningSettings.hpp"

#include "Support/JSONCoding.hpp"
#include "EngineTestValues.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kelmar;
using namespace enginetest;
using kelmar::json::Json;

namespace {

std::vector<std::string> ids(const std::vector<EffectSlot>& slots)
{
    std::vector<std::string> out;
    for (const auto& s : slots) out.push_back(s.id);
    return out;
}

// ---- clamps on construction and reading ----------------------------------

struct BandClampCase {
    double frequency, gain, q;
    double expectedFrequency, expectedGain, expectedQ;
};

class ListeningBandClamps : public testing::TestWithParam<BandClampCase> {};

TEST_P(ListeningBandClamps, ConstructionAndReadingAgree)
{
    const auto& c = GetParam();
    const ListeningEQBand built("x", ListeningFilterKind::bell, c.frequency, c.gain, c.q, true);
    EXPECT_EQ(built.frequencyHz, c.expectedFrequency);
    EXPECT_EQ(built.gainDB, c.expectedGain);
    EXPECT_EQ(built.q, c.expectedQ);
    if (std::isfinite(c.frequency) && std::isfinite(c.gain) && std::isfinite(c.q)) {
        const auto read = ListeningEQBand::fromJSON(
            Json{{"id", "x"}, {"kind", "bell"}, {"frequencyHz", c.frequency}, {"gainDB", c.gain}, {"q", c.q}});
        EXPECT_EQ(read, built);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ListeningBandClamps,
    testing::Values(BandClampCase{5, 30, 0, 20, 12, 0.3}, BandClampCase{30000, -30, 20, 20000, -12, 8},
        BandClampCase{440, 3, 2, 440, 3, 2}, BandClampCase{nan, nan, nan, 1000, 0, 0.707},
        BandClampCase{inf, -inf, inf, 1000, 0, 0.707}));

TEST(ListeningEQBand, MissingNumbersReadAsDefaultsButIdAndKindAreRequired)
{
    const auto band = ListeningEQBand::fromJSON(Json{{"id", "a"}, {"kind", "lowPass"}, {"gainDB", "loud"}});
    EXPECT_EQ(band, ListeningEQBand("a", ListeningFilterKind::lowPass, 1000, 0, 0.707, true));
    EXPECT_THROW(ListeningEQBand::fromJSON(Json{{"kind", "bell"}}), json::DecodingError);
    EXPECT_THROW(ListeningEQBand::fromJSON(Json{{"id", "a"}, {"kind", "Bell"}}), json::DecodingError);
    EXPECT_THROW(ListeningEQBand::fromJSON(Json::array()), json::DecodingError);
}

TEST(ListeningBalancerSettings, ClampsOnConstructionAndReading)
{
    const auto read = ListeningBalancerSettings::fromJSON(Json{{"targetDBFS", -6}, {"strengthPercent", 250}});
    EXPECT_EQ(read, ListeningBalancerSettings(false, -12, 100));
    EXPECT_EQ(ListeningBalancerSettings(true, -40, -5), ListeningBalancerSettings(true, -32, 0));
    EXPECT_EQ(ListeningBalancerSettings(true, nan, nan), ListeningBalancerSettings(true, -20, 50));
    EXPECT_EQ(ListeningBalancerSettings::fromJSON(Json::object()), ListeningBalancerSettings::defaults());
}

// ---- reading the whole record --------------------------------------------

TEST(GlobalListeningSettings, EmptyObjectReadsAsOffAndNonObjectsFail)
{
    EXPECT_EQ(GlobalListeningSettings::fromJSON(Json::object()), GlobalListeningSettings::off());
    EXPECT_THROW(GlobalListeningSettings::fromJSON(Json(true)), json::DecodingError);
    // Unreadable fields fall back one by one.
    const auto read = GlobalListeningSettings::fromJSON(
        Json{{"enabled", "yes"}, {"equalizer", 5}, {"balancer", Json::array()}, {"audioUnitSlots", "x"}});
    EXPECT_EQ(read, GlobalListeningSettings::off());
}

TEST(GlobalListeningSettings, BandListsAreReadWhole)
{
    auto bands = ListeningEQSettings::flat().toJSON();
    bands["bands"][3]["kind"] = "notch";
    EXPECT_EQ(ListeningEQSettings::fromJSON(bands), ListeningEQSettings::flat());

    std::vector<ListeningEQBand> seventeen;
    for (int i = 0; i < 17; ++i) seventeen.push_back(bell(i * 0.5, 100 + i));
    const ListeningEQSettings constructed(seventeen);
    ASSERT_EQ(constructed.bands.size(), 16u);
    EXPECT_EQ(constructed.bands.back().frequencyHz, 115);
    Json document{{"bands", Json::array()}};
    for (const auto& b : seventeen) document["bands"].push_back(b.toJSON());
    EXPECT_EQ(ListeningEQSettings::fromJSON(document), constructed);
    EXPECT_TRUE(ListeningEQSettings::fromJSON(Json{{"bands", Json::array()}}).bands.empty());
}

TEST(GlobalListeningSettings, OneUnreadableSlotEmptiesTheSlotList)
{
    GlobalListeningSettings settings(true, ListeningEQSettings::flat(), {}, {auSlot("a")});
    Json document = settings.toJSON();
    EXPECT_EQ(GlobalListeningSettings::fromJSON(document), settings);
    document["audioUnitSlots"].push_back(Json{{"id", "b"}, {"kind", "audioUnit"}});
    EXPECT_TRUE(GlobalListeningSettings::fromJSON(document).audioUnitSlots.empty());
}

TEST(GlobalListeningSettings, WritesEveryFieldAndReadsBackEqual)
{
    GlobalListeningSettings settings(true, ListeningEQSettings({bell(3), bell(-2, 80, 0.5)}),
        ListeningBalancerSettings(true, -24, 75), {auSlot("a"), auSlot("b", 0x61756D66 /* aumf */, true)});
    const Json document = settings.toJSON();
    for (const char* key : {"enabled", "equalizer", "balancer", "audioUnitSlots"}) EXPECT_TRUE(document.contains(key));
    EXPECT_EQ(GlobalListeningSettings::fromJSON(json::parse(json::dump(document))), settings);
}

// ---- slot validation -------------------------------------------------------

struct SlotCase {
    const char* name;
    std::vector<EffectSlot> slots;
    std::vector<std::string> kept;
};

class GlobalListeningSlots : public testing::TestWithParam<SlotCase> {};

TEST_P(GlobalListeningSlots, KeepsOnlyHostableEffectSlots)
{
    EXPECT_EQ(ids(GlobalListeningSettings::validatedSlots(GetParam().slots)), GetParam().kept);
    EXPECT_EQ(ids(GlobalListeningSettings(true, {}, {}, GetParam().slots).audioUnitSlots), GetParam().kept);
}

std::vector<SlotCase> slotCases()
{
    EffectSlot noComponent("n", EffectKind::audioUnit, "", false, {});
    EffectSlot notAU = auSlot("e");
    notAU.kind = EffectKind::eq10;
    return {
        {"threeKeepTwo", {auSlot("a"), auSlot("b"), auSlot("c")}, {"a", "b"}},
        {"instrumentDropped", {auSlot("i", 0x61756D75 /* aumu */), auSlot("a")}, {"a"}},
        {"musicEffectKept", {auSlot("m", 0x61756D66)}, {"m"}},
        {"firstOfAnIdWins", {auSlot("a"), auSlot("a"), auSlot("b")}, {"a", "b"}},
        // A rejected slot does not claim its id.
        {"rejectedDoesNotBlock", {auSlot("a", 0x61756D75), auSlot("a")}, {"a"}},
        {"withoutComponentDropped", {noComponent, auSlot("a")}, {"a"}},
        {"otherKindDropped", {notAU}, {}},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, GlobalListeningSlots, testing::ValuesIn(slotCases()),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GlobalListeningSettings, ActiveSlotsAndPluginChainFollowTheSwitches)
{
    GlobalListeningSettings settings(true, {}, {}, {auSlot("a"), auSlot("b", 0x61756678, true)});
    EXPECT_EQ(ids(settings.activeAudioUnitSlots()), std::vector<std::string>{"a"});
    auto chain = settings.pluginChain();
    EXPECT_EQ(ids(chain.slots), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(chain.slots[1].bypassed);
    EXPECT_FALSE(chain.bypassed);
    EXPECT_EQ(chain.overdrive.multiplier, 1.0);

    settings.enabled = false;
    EXPECT_TRUE(settings.activeAudioUnitSlots().empty());
    EXPECT_TRUE(settings.pluginChain().bypassed);

    // An assigned list is validated again before it reaches hosting.
    settings.enabled = true;
    settings.audioUnitSlots = {auSlot("x", 0x61756D75), auSlot("y"), auSlot("y"), auSlot("z"), auSlot("w")};
    EXPECT_EQ(ids(settings.activeAudioUnitSlots()), (std::vector<std::string>{"y", "z"}));
    EXPECT_EQ(ids(settings.pluginChain().slots), (std::vector<std::string>{"y", "z"}));
}

// ---- what changes audio ----------------------------------------------------

TEST(ListeningEQSettings, NeutralityFollowsTheBands)
{
    auto eq = ListeningEQSettings::flat();
    EXPECT_TRUE(eq.isNeutral());
    eq.bands[0].enabled = true; // the high-pass at 0 dB
    EXPECT_FALSE(eq.isNeutral());
    EXPECT_TRUE(ListeningEQSettings({bell(0.01)}).isNeutral());
    EXPECT_FALSE(ListeningEQSettings({bell(0.011)}).isNeutral());
    EXPECT_FALSE(ListeningEQSettings({bell(-0.011)}).isNeutral());
    auto off = bell(6);
    off.enabled = false;
    EXPECT_TRUE(ListeningEQSettings({off}).isNeutral());
    EXPECT_TRUE(ListeningEQSettings(std::vector<ListeningEQBand>{}).isNeutral());
}

TEST(GlobalListeningSettings, ChangesAudioOnlyWhenEnabledAndSomethingActs)
{
    const GlobalListeningSettings everything(
        false, ListeningEQSettings({bell(6)}), ListeningBalancerSettings(true, -20, 100), {auSlot("a")});
    EXPECT_FALSE(everything.changesAudio());

    EXPECT_FALSE(GlobalListeningSettings(true, {}, ListeningBalancerSettings(true, -20, 0.1), {}).changesAudio());
    EXPECT_TRUE(GlobalListeningSettings(true, {}, ListeningBalancerSettings(true, -20, 0.2), {}).changesAudio());
    EXPECT_TRUE(GlobalListeningSettings(true, ListeningEQSettings({bell(1)}), {}, {}).changesAudio());
    EXPECT_TRUE(GlobalListeningSettings(true, {}, {}, {auSlot("a")}).changesAudio());
    EXPECT_FALSE(GlobalListeningSettings(true, {}, {}, {auSlot("a", 0x61756678, true)}).changesAudio());
}

TEST(GlobalListeningSettings, MatchesDSPIgnoresOnlyThePluginSlots)
{
    const GlobalListeningSettings base(true, ListeningEQSettings({bell(3)}), ListeningBalancerSettings(true, -20, 50), {});
    auto slotsDiffer = base;
    slotsDiffer.audioUnitSlots = {auSlot("a")};
    EXPECT_TRUE(base.matchesDSP(slotsDiffer));

    auto qDiffers = base;
    qDiffers.equalizer.bands[0].q = 2;
    EXPECT_FALSE(base.matchesDSP(qDiffers));
    auto strengthDiffers = base;
    strengthDiffers.balancer.strengthPercent = 51;
    EXPECT_FALSE(base.matchesDSP(strengthDiffers));
    auto switchedOff = base;
    switchedOff.enabled = false;
    EXPECT_FALSE(base.matchesDSP(switchedOff));
}

// ---- response for drawing ------------------------------------------------

TEST(ListeningEQSettings, ResponseIsTheSumOfTheActiveBands)
{
    const auto flat = ListeningEQSettings::flat();
    for (double hz : {20.0, 1000.0, 20000.0}) EXPECT_EQ(flat.responseDB(hz, 48000), 0.0);
    EXPECT_NEAR(ListeningEQSettings({bell(6)}).responseDB(1000, 48000), 6.0, 1e-9);
    EXPECT_NEAR(ListeningEQSettings({bell(6), bell(-2)}).responseDB(1000, 48000), 4.0, 1e-9);
    EXPECT_EQ(ListeningEQSettings({bell(6)}).responseDB(1000, 0), 0.0);
}

TEST(ListeningEQSettings, BandsAboveTheDesignLimitAreDesignedLower)
{
    const ListeningEQBand band("lp", ListeningFilterKind::lowPass, 18000, 0, 0.707, true);
    Biquad expected;
    expected.setLowpass(14400, 32000, 0.707);
    EXPECT_EQ(configuredBiquad(band, 32000), expected);
    const auto shelf = ListeningEQBand("hs", ListeningFilterKind::highShelf, 18000, 6, 0.707, true);
    Biquad expectedShelf;
    expectedShelf.setHighShelf(14400, 32000, 6, 0.707);
    EXPECT_EQ(configuredBiquad(shelf, 32000), expectedShelf);
    EXPECT_TRUE(configuredBiquad(shelf, 0).isIdentity());
}

} // namespace
