#include "KelmarCore/EQ10.hpp"
#include "KelmarCore/EQPresets.hpp"

#include "SignalBuffers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <tuple>

using namespace kelmar;
using namespace testsignals;

namespace {

// ---- built-in presets -------------------------------------------------------------

TEST(EQPresets, TwentyFourBuiltInRowsInMenuOrder)
{
    const std::vector<std::string> names = {
        "Flat",   "Acoustic", "Bass Booster", "Bass Reducer", "Classical",      "Dance",
        "Deep",   "Electronic", "Hip-Hop",    "Jazz",         "Latin",          "Loudness",
        "Lounge", "Piano",    "Pop",          "R&B",          "Rock",           "Small Speakers",
        "Spoken Word", "Treble Booster", "Treble Reducer", "Vocal Booster", "Metal", "Podcast"};
    const auto& all = EQPresets::all();
    ASSERT_EQ(all.size(), names.size());
    std::set<std::string> ids;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto& p = all[i];
        EXPECT_EQ(p.name, names[i]);
        EXPECT_TRUE(p.builtin) << p.name;
        EXPECT_TRUE(p.settings.enabled) << p.name;
        EXPECT_EQ(p.settings.preampDB, 0.0) << p.name;
        EXPECT_EQ(p.settings.bandGainsDB.size(), 10u) << p.name;
        EXPECT_FALSE(p.icon.empty()) << p.name;
        ids.insert(p.id);
    }
    EXPECT_EQ(ids.size(), all.size()) << "ids are distinct";
    EXPECT_EQ(&EQPresets::all(), &all) << "built once and shared";
}

struct PresetRow {
    std::string name;
    std::string id;
    std::string icon;
    std::vector<double> gains;
};

class EQPresetRows : public ::testing::TestWithParam<PresetRow> {};

TEST_P(EQPresetRows, IdIconAndGains)
{
    const auto& row = GetParam();
    const auto preset = EQPresets::named(row.name);
    ASSERT_TRUE(preset) << row.name;
    EXPECT_EQ(preset->id, row.id);
    EXPECT_EQ(preset->icon, row.icon);
    EXPECT_EQ(preset->settings.bandGainsDB, row.gains);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EQPresetRows,
    ::testing::Values(
        PresetRow{"Flat", "builtin-flat", "minus", std::vector<double>(10, 0.0)},
        PresetRow{"Bass Booster", "builtin-bass-booster", "speaker.wave.3", {5.5, 4.5, 3.5, 2.5, 1, 0, 0, 0, 0, 0}},
        PresetRow{"R&B", "builtin-r&b", "mic", {2.5, 7, 5.5, 1.5, -2, -1.5, 2.5, 2.5, 3, 3.5}},
        PresetRow{"Hip-Hop", "builtin-hip-hop", "beats.headphones", {5, 4, 1.5, 3, -1, -1, 1.5, -0.5, 2, 3}},
        PresetRow{"Small Speakers", "builtin-small-speakers", "hifispeaker",
                  {5.5, 4.5, 3.5, 2.5, 1, 0, -1, -2.5, -3.5, -4.5}},
        PresetRow{"Loudness", "builtin-loudness", "speaker.wave.3.fill", {6, 4, 0, 0, -2, 0, -1, -4.5, 5, 1}},
        PresetRow{"Classical", "builtin-classical", "music.quarternote.3", {4.5, 3.5, 3, 2.5, -1.5, -1.5, 0, 2, 3, 3.5}},
        PresetRow{"Treble Reducer", "builtin-treble-reducer", "tortoise", {0, 0, 0, 0, 0, -1, -2.5, -3.5, -4.5, -5.5}},
        PresetRow{"Podcast", "builtin-podcast", "waveform.circle", {-2, -1, 1, 2.5, 3.5, 3.5, 3, 2, 0.5, -1}}),
    [](const auto& info) {
        std::string n = info.param.id;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

struct NamedCase {
    std::string query;
    std::optional<std::string> foundID;
};

class EQPresetsNamed : public ::testing::TestWithParam<NamedCase> {};

TEST_P(EQPresetsNamed, IgnoresCaseButNotIds)
{
    const auto found = EQPresets::named(GetParam().query);
    EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, GetParam().foundID) << GetParam().query;
}

INSTANTIATE_TEST_SUITE_P(Table, EQPresetsNamed,
                         ::testing::Values(NamedCase{"bass booster", "builtin-bass-booster"},
                                           NamedCase{"BASS BOOSTER", "builtin-bass-booster"},
                                           NamedCase{"r&b", "builtin-r&b"}, NamedCase{"Flat", "builtin-flat"},
                                           NamedCase{"builtin-flat", std::nullopt},
                                           NamedCase{"bass-booster", std::nullopt},
                                           NamedCase{"Bass Booster ", std::nullopt}, NamedCase{"", std::nullopt}));

// ---- processing ---------------------------------------------------------------------

constexpr double fs48 = 48000.0;

EQ10Settings withBand(std::size_t band, double gainDB, double preampDB = 0.0)
{
    std::vector<double> gains(10, 0.0);
    gains[band] = gainDB;
    return EQ10Settings(gains, preampDB, true);
}

// Awkward samples an inactive equaliser must pass untouched, bit for bit.
std::vector<float> awkwardSamples()
{
    auto s = noise(1002, 1.0, 7);
    s[3] = std::numeric_limits<float>::quiet_NaN();
    s[4] = std::numeric_limits<float>::infinity();
    s[5] = -0.0f;
    s[6] = 3.5f;
    s[7] = std::numeric_limits<float>::denorm_min();
    return s;
}

struct EQInactiveCase {
    const char* name;
    EQ10Settings settings;
};

class EQ10Inactive : public ::testing::TestWithParam<EQInactiveCase> {};

TEST_P(EQ10Inactive, LeavesBuffersBitForBit)
{
    EQ10 eq;
    eq.configure(GetParam().settings, fs48);
    EXPECT_FALSE(eq.isActive());
    const auto original = awkwardSamples();
    GuardedBuffer buffer(original);
    processFrames(eq, buffer.span());
    EXPECT_TRUE(bitIdentical(buffer.samples(), original)) << GetParam().name;
    EXPECT_TRUE(buffer.guardsIntact());
}

INSTANTIATE_TEST_SUITE_P(
    Table, EQ10Inactive,
    ::testing::Values(EQInactiveCase{"new settings", EQ10Settings()},
                      EQInactiveCase{"disabled with gains", EQ10Settings({6, 6, 6}, -3, false)},
                      EQInactiveCase{"enabled but neutral", EQ10Settings({0.009, -0.009}, 0.005, true)},
                      EQInactiveCase{"flat preset", EQPresets::named("Flat")->settings}));

TEST(EQ10, NewInstanceIsInactiveAndHasNoLatency)
{
    EQ10 eq;
    EXPECT_FALSE(eq.isActive());
    EXPECT_EQ(eq.latencySamples(), 0);
    const auto original = awkwardSamples();
    auto buffer = original;
    processFrames(eq, buffer);
    EXPECT_TRUE(bitIdentical(buffer, original));
    processFrames(eq, std::span<float>());
}

TEST(EQ10, BandAtExactlyOneHundredthIsActiveButFlat)
{
    EQ10 eq;
    eq.configure(withBand(4, 0.01), fs48);
    EXPECT_TRUE(eq.isActive());
    const auto original = noise(512, 0.9, 3);
    auto buffer = original;
    processFrames(eq, buffer);
    EXPECT_EQ(buffer, original);
}

TEST(EQ10, PreampAloneScalesEverySample)
{
    EQ10 eq;
    eq.configure(EQ10Settings({}, -6, true), fs48);
    ASSERT_TRUE(eq.isActive());
    const auto original = noise(1000, 1.0, 11);
    GuardedBuffer buffer(original);
    processFrames(eq, buffer.span());
    const double g = std::pow(10.0, -6.0 / 20.0);
    EXPECT_NEAR(g, 0.501, 1e-3);
    for (std::size_t i = 0; i < original.size(); ++i)
        ASSERT_EQ(buffer[i], static_cast<float>(g * double(original[i]))) << i;
    EXPECT_TRUE(buffer.guardsIntact());
}

TEST(EQ10, PreampAtOrBelowMinus120IsSilence)
{
    EQ10 eq;
    EQ10Settings s({}, 0, true);
    s.preampDB = -120; // past the initialiser's clamp
    eq.configure(s, fs48);
    EXPECT_EQ(eq.preampLinear(), 0.0);
}

TEST(EQ10, ChannelsNeverShareFilterState)
{
    EQ10 eq;
    eq.configure(EQPresets::named("Loudness")->settings, fs48);
    std::vector<float> buffer(4096, 0.0f);
    for (std::size_t i = 0; i < buffer.size(); i += 2) buffer[i] = std::sin(0.02 * double(i)) * 0.9f;
    processFrames(eq, buffer);
    processFrames(eq, buffer);
    for (std::size_t i = 1; i < buffer.size(); i += 2) ASSERT_EQ(buffer[i], 0.0f) << i;
}

// Band i at +9 dB: its section has +9 dB at its centre, for both channels, at
// every usual rate.
class EQ10BandResponse : public ::testing::TestWithParam<std::tuple<std::size_t, double>> {};

TEST_P(EQ10BandResponse, PeakAtCentre)
{
    const auto [band, fs] = GetParam();
    EQ10 eq;
    eq.configure(withBand(band, 9.0), fs);
    const double f = EQ10::bandFrequencies[band];
    EXPECT_NEAR(eq.bands()[band].magnitudeDB(f, fs), 9.0, 1e-9);
    EXPECT_EQ(eq.bands()[band].b0, eq.bands()[band + 10].b0);
    EXPECT_EQ(eq.bands()[band].a2, eq.bands()[band + 10].a2);
    for (std::size_t other = 0; other < 10; ++other) {
        if (other == band) continue;
        EXPECT_TRUE(eq.bands()[other].isIdentity()) << other;
    }
}

INSTANTIATE_TEST_SUITE_P(BandsByRate, EQ10BandResponse,
                         ::testing::Combine(::testing::Range<std::size_t>(0, 10),
                                            ::testing::Values(44100.0, 48000.0, 96000.0)));

TEST(EQ10, SineAtBoostedBandComesOutLouderByItsGain)
{
    EQ10 eq;
    eq.configure(withBand(5, 6.0), fs48); // 1 kHz
    auto signal = stereoSine(48000, 0.25, 1000.0, fs48);
    processFrames(eq, signal);
    const std::span<const float> settled(signal.data() + 2 * 24000, 2 * 24000);
    EXPECT_NEAR(dbfs(peakOf(settled) / 0.25), 6.0, 0.05);
}

// Rates where the top band sits at or above half the rate: it must stay flat
// and the whole equaliser stable at full boost.
class EQ10LowRates : public ::testing::TestWithParam<double> {};

TEST_P(EQ10LowRates, TopBandFlatAndOutputFinite)
{
    const double fs = GetParam();
    EQ10 eq;
    eq.configure(EQ10Settings(std::vector<double>(10, 12.0), 0, true), fs);
    EXPECT_TRUE(eq.bands()[9].isIdentity());
    EXPECT_TRUE(eq.bands()[19].isIdentity());
    auto buffer = noise(2 * 8192, 1.0, 5);
    processFrames(eq, buffer);
    EXPECT_TRUE(allFinite(buffer));
    EXPECT_LT(peakOf(buffer), 100.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, EQ10LowRates, ::testing::Values(8000.0, 16000.0, 22050.0, 24000.0, 32000.0));

TEST(EQ10, SameResultWhateverTheBufferSplit)
{
    const auto settings = EQPresets::named("Dance")->settings;
    const auto source = noise(2 * 3000, 0.8, 21);
    EQ10 whole;
    whole.configure(settings, 44100);
    auto expected = source;
    processFrames(whole, expected);
    for (std::size_t chunk : {2u, 6u, 254u, 256u, 258u, 1000u}) {
        EQ10 split;
        split.configure(settings, 44100);
        auto actual = source;
        inChunks(actual, chunk, [&](std::span<float> s) { processFrames(split, s); });
        EXPECT_TRUE(bitIdentical(actual, expected)) << chunk;
    }
}

TEST(EQ10, AnOddFrameCountStaysInside)
{
    EQ10 eq;
    eq.configure(EQPresets::named("Rock")->settings, fs48);
    GuardedBuffer buffer(noise(2 * 257, 0.5, 2));
    processFrames(eq, buffer.span());
    EXPECT_TRUE(buffer.guardsIntact());
    EXPECT_TRUE(allFinite(buffer.samples()));
}

TEST(EQ10, ConfigureKeepsStateResetClearsIt)
{
    EQ10 eq;
    eq.configure(EQPresets::named("Rock")->settings, fs48);
    auto buffer = noise(512, 0.5, 9);
    processFrames(eq, buffer);
    const double z1 = eq.bands()[0].z1;
    ASSERT_NE(z1, 0.0);
    eq.configure(EQPresets::named("Pop")->settings, fs48);
    EXPECT_EQ(eq.bands()[0].z1, z1);
    Biquad pop;
    pop.setPeaking(32, fs48, EQPresets::named("Pop")->settings.bandGainsDB[0], 1.1);
    EXPECT_EQ(eq.bands()[0].b0, pop.b0);
    EXPECT_EQ(eq.bands()[10].a1, pop.a1);
    eq.reset();
    for (const auto& b : eq.bands()) {
        EXPECT_EQ(b.z1, 0.0);
        EXPECT_EQ(b.z2, 0.0);
    }
    EXPECT_TRUE(eq.isActive());
}

TEST(EQ10, ConfiguresEvenWhenInactive)
{
    EQ10 eq;
    eq.configure(EQ10Settings({6}, 0, false), fs48);
    EXPECT_FALSE(eq.isActive());
    EXPECT_FALSE(eq.bands()[0].isIdentity());
}

TEST(EQ10, DirectlyAssignedOddSettingsStaySafe)
{
    EQ10Settings s({}, 0, true);
    s.bandGainsDB = {6.0, std::numeric_limits<double>::quiet_NaN()}; // fewer than ten
    s.preampDB = std::numeric_limits<double>::quiet_NaN();
    EQ10 eq;
    eq.configure(s, fs48);
    EXPECT_TRUE(eq.isActive());
    EXPECT_EQ(eq.preampLinear(), 1.0);
    EXPECT_FALSE(eq.bands()[0].isIdentity());
    for (std::size_t i = 1; i < 10; ++i) EXPECT_TRUE(eq.bands()[i].isIdentity()) << i;
    auto buffer = noise(512, 0.5, 4);
    processFrames(eq, buffer);
    EXPECT_TRUE(allFinite(buffer));
}

TEST(EQ10, NonFiniteSamplesDoNotSilenceLaterBuffers)
{
    EQ10 eq;
    eq.configure(EQPresets::named("Acoustic")->settings, fs48);
    auto poisoned = noise(512, 0.5, 1);
    poisoned[100] = std::numeric_limits<float>::quiet_NaN();
    poisoned[101] = std::numeric_limits<float>::infinity();
    processFrames(eq, poisoned);
    auto next = noise(512, 0.5, 2);
    processFrames(eq, next);
    EXPECT_TRUE(allFinite(next));
    EXPECT_GT(peakOf(next), 0.1);
}

} // namespace
