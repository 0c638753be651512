#include "KelmarCore/BundledHeadphoneProfiles.hpp"
#include "KelmarCore/HeadphoneEQ.hpp"

#include "SignalBuffers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>

using namespace kelmar;
using namespace testsignals;
using Kind = ParametricFilter::Kind;

namespace {

HeadphoneProfile profile(double preampDB, std::vector<ParametricFilter> filters)
{
    return HeadphoneProfile{"id", "test", preampDB, std::move(filters)};
}

const HeadphoneProfile working = profile(-3, {{Kind::lowShelf, 105, 4, 0.7}, {Kind::peaking, 2000, -5, 2}});

std::vector<float> awkwardHeadphoneSamples()
{
    auto s = noise(1000, 1.0, 17);
    s[0] = std::numeric_limits<float>::quiet_NaN();
    s[1] = 7.0f;
    s[2] = -0.0f;
    return s;
}

struct HeadphoneInactiveCase {
    const char* name;
    std::optional<HeadphoneProfile> profile;
    bool enabled;
};

class HeadphoneEQInactive : public ::testing::TestWithParam<HeadphoneInactiveCase> {};

TEST_P(HeadphoneEQInactive, LeavesBuffersBitForBit)
{
    HeadphoneEQ eq;
    eq.configure(GetParam().profile, 48000, GetParam().enabled);
    EXPECT_FALSE(eq.isActive());
    const auto original = awkwardHeadphoneSamples();
    GuardedBuffer buffer(original);
    processFrames(eq, buffer.span());
    EXPECT_TRUE(bitIdentical(buffer.samples(), original)) << GetParam().name;
    EXPECT_TRUE(buffer.guardsIntact());
}

INSTANTIATE_TEST_SUITE_P(Table, HeadphoneEQInactive,
                         ::testing::Values(HeadphoneInactiveCase{"no profile", std::nullopt, true},
                                           HeadphoneInactiveCase{"no profile, disabled", std::nullopt, false},
                                           HeadphoneInactiveCase{"profile but disabled", working, false}));

TEST(HeadphoneEQ, NewInstanceIsInactive)
{
    HeadphoneEQ eq;
    EXPECT_FALSE(eq.isActive());
    EXPECT_EQ(eq.latencySamples(), 0);
    const auto original = awkwardHeadphoneSamples();
    auto buffer = original;
    processFrames(eq, buffer);
    EXPECT_TRUE(bitIdentical(buffer, original));
}

// Profiles whose filters change nothing: the output is the input times the
// preamp, exactly as the one multiplication gives it.
struct PreampCase {
    const char* name;
    HeadphoneProfile profile;
    double expectedGain;
};

class HeadphoneEQPreampOnly : public ::testing::TestWithParam<PreampCase> {};

TEST_P(HeadphoneEQPreampOnly, ScalesEverySample)
{
    const auto& c = GetParam();
    HeadphoneEQ eq;
    eq.configure(c.profile, 48000, true);
    EXPECT_TRUE(eq.isActive());
    const auto original = noise(1002, 1.0, 3);
    GuardedBuffer buffer(original);
    processFrames(eq, buffer.span());
    for (std::size_t i = 0; i < original.size(); ++i)
        ASSERT_EQ(buffer[i], static_cast<float>(c.expectedGain * double(original[i]))) << c.name << " at " << i;
    EXPECT_TRUE(buffer.guardsIntact());
}

INSTANTIATE_TEST_SUITE_P(
    Table, HeadphoneEQPreampOnly,
    ::testing::Values(PreampCase{"no filters, -6 dB", profile(-6, {}), std::pow(10.0, -6.0 / 20.0)},
                      PreampCase{"-120 dB silences", profile(-120, {{Kind::peaking, 1000, 6, 1}}), 0.0},
                      PreampCase{"below -120 dB silences", profile(-300, {}), 0.0},
                      PreampCase{"zero-gain filters are flat",
                                 profile(2, {{Kind::peaking, 1000, 0, 1}, {Kind::lowShelf, 100, 0.01, 0.7},
                                             {Kind::highShelf, 9000, -0.005, 0.7}}),
                                 std::pow(10.0, 2.0 / 20.0)},
                      PreampCase{"unusable filters are flat",
                                 profile(0, {{Kind::peaking, 30000, 6, 1}, {Kind::peaking, 1000, 6, 0},
                                             {Kind::lowShelf, -5, 6, 1}, {Kind::highShelf, 1000, 6, -2}}),
                                 1.0},
                      PreampCase{"NaN preamp assigned in code is no gain",
                                 profile(std::numeric_limits<double>::quiet_NaN(), {}), 1.0},
                      PreampCase{"stored preamp whose gain overflows is no gain", profile(1e6, {}), 1.0}));

TEST(HeadphoneEQ, SectionsFollowTheProfile)
{
    HeadphoneEQ eq;
    eq.configure(working, 44100, true);
    ASSERT_EQ(eq.leftSections().size(), 2u);
    ASSERT_EQ(eq.rightSections().size(), 2u);
    Biquad shelf, peak;
    shelf.setLowShelf(105, 44100, 4, 0.7);
    peak.setPeaking(2000, 44100, -5, 2);
    EXPECT_EQ(eq.leftSections()[0], shelf);
    EXPECT_EQ(eq.rightSections()[0], shelf);
    EXPECT_EQ(eq.leftSections()[1], peak);
    EXPECT_EQ(eq.rightSections()[1], peak);
    EXPECT_EQ(eq.preampLinear(), std::pow(10.0, -3.0 / 20.0));
}

TEST(HeadphoneEQ, ChannelsNeverShareFilterState)
{
    HeadphoneEQ eq;
    eq.configure(BundledHeadphoneProfiles::all()[1], 48000, true);
    std::vector<float> buffer(4096, 0.0f);
    for (std::size_t i = 0; i < buffer.size(); i += 2) buffer[i] = std::sin(0.03 * double(i)) * 0.9f;
    processFrames(eq, buffer);
    processFrames(eq, buffer);
    for (std::size_t i = 1; i < buffer.size(); i += 2) ASSERT_EQ(buffer[i], 0.0f) << i;
}

TEST(HeadphoneEQ, NoProfileStopsAndANewProfileStartsFromClearedState)
{
    const auto source = noise(2048, 0.7, 8);

    HeadphoneEQ fresh;
    fresh.configure(working, 48000, true);
    auto expected = source;
    processFrames(fresh, expected);

    HeadphoneEQ eq;
    eq.configure(working, 48000, true);
    auto warmUp = noise(2048, 0.9, 9);
    processFrames(eq, warmUp);

    eq.configure(std::nullopt, 48000, false);
    EXPECT_FALSE(eq.isActive());
    auto untouched = source;
    processFrames(eq, untouched);
    EXPECT_TRUE(bitIdentical(untouched, source));

    eq.configure(working, 48000, true);
    auto actual = source;
    processFrames(eq, actual);
    EXPECT_TRUE(bitIdentical(actual, expected));
}

TEST(HeadphoneEQ, SameResultWhateverTheBufferSplit)
{
    const auto source = noise(2 * 2500, 0.8, 31);
    HeadphoneProfile many = profile(-1, {});
    for (int i = 0; i < 15; ++i) many.filters.push_back({Kind::peaking, 60.0 * (i + 1), (i % 2 ? 2.0 : -2.0), 1.5});
    HeadphoneEQ whole;
    whole.configure(many, 48000, true);
    auto expected = source;
    processFrames(whole, expected);

    // Against a plain sample-by-sample reference as well.
    std::vector<Biquad> refL, refR;
    for (const auto& f : many.filters) {
        Biquad b;
        b.setPeaking(f.freqHz, 48000, f.gainDB, f.q);
        refL.push_back(b);
        refR.push_back(b);
    }
    auto reference = source;
    const double pre = std::pow(10.0, -1.0 / 20.0);
    for (std::size_t i = 0; i < reference.size(); ++i) {
        double x = pre * reference[i];
        for (auto& b : (i % 2 ? refR : refL)) x = b.process(x);
        reference[i] = static_cast<float>(x);
    }
    EXPECT_TRUE(bitIdentical(expected, reference));

    for (std::size_t chunk : {2u, 10u, 256u, 512u, 1998u}) {
        HeadphoneEQ split;
        split.configure(many, 48000, true);
        auto actual = source;
        inChunks(actual, chunk, [&](std::span<float> s) { processFrames(split, s); });
        EXPECT_TRUE(bitIdentical(actual, expected)) << chunk;
    }
}

TEST(HeadphoneEQ, NonFiniteSamplesDoNotSilenceLaterBuffers)
{
    HeadphoneEQ eq;
    eq.configure(BundledHeadphoneProfiles::all()[2], 48000, true);
    auto poisoned = noise(512, 0.5, 1);
    poisoned[64] = std::numeric_limits<float>::infinity();
    poisoned[65] = std::numeric_limits<float>::quiet_NaN();
    processFrames(eq, poisoned);
    auto next = noise(512, 0.5, 2);
    processFrames(eq, next);
    EXPECT_TRUE(allFinite(next));
    EXPECT_GT(peakOf(next), 0.05);
}

// ---- built-in profiles -------------------------------------------------------------------

TEST(BundledHeadphoneProfiles, ThreeProfilesInOrder)
{
    const auto& all = BundledHeadphoneProfiles::all();
    ASSERT_EQ(all.size(), 3u);
    const std::tuple<const char*, const char*, double> expected[] = {
        {"builtin-airpods-pro-2", "Apple AirPods Pro 2", -1.2},
        {"builtin-airpods-max", "Apple AirPods Max", -2.6},
        {"builtin-sony-wh1000xm5", "Sony WH-1000XM5", -5.6}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(all[i].id, std::get<0>(expected[i]));
        EXPECT_EQ(all[i].name, std::get<1>(expected[i]));
        EXPECT_EQ(all[i].preampDB, std::get<2>(expected[i]));
        ASSERT_EQ(all[i].filters.size(), 5u);
        EXPECT_EQ(all[i].filters.front().kind, Kind::lowShelf);
        EXPECT_EQ(all[i].filters.back(), (ParametricFilter{Kind::highShelf, 10000, all[i].filters.back().gainDB, 0.7}));
    }
    EXPECT_EQ(all[0].filters[3], (ParametricFilter{Kind::peaking, 5354, -1.5, 4.32}));
    EXPECT_EQ(all[1].filters[2], (ParametricFilter{Kind::peaking, 3269, -2.0, 2.7}));
    EXPECT_EQ(all[2].filters[0], (ParametricFilter{Kind::lowShelf, 105, -4.6, 0.7}));
    EXPECT_EQ(&BundledHeadphoneProfiles::all(), &all);
}

// Each built-in profile at each output rate: stable, finite, and at DC the
// curve is the preamp plus the low shelf (peaks and the high shelf are flat
// there). At 16 kHz the 10 kHz shelf lies above half the rate and is flat.
class BundledAtRate : public ::testing::TestWithParam<std::tuple<std::size_t, double>> {};

TEST_P(BundledAtRate, StableWithExpectedLowEnd)
{
    const auto [index, fs] = GetParam();
    const auto& p = BundledHeadphoneProfiles::all()[index];
    HeadphoneEQ eq;
    eq.configure(p, fs, true);
    double dcDB = 0.0;
    for (const auto& s : eq.leftSections()) {
        EXPECT_TRUE(s.isIdentity() || (std::fabs(s.a2) < 1.0 && std::fabs(s.a1) < 1.0 + s.a2));
        dcDB += s.magnitudeDB(0.0, fs);
    }
    EXPECT_NEAR(dcDB, p.filters[0].gainDB, 1e-9);
    EXPECT_EQ(eq.leftSections()[4].isIdentity(), fs <= 20000.0);

    auto buffer = noise(2 * 4096, 1.0, 12);
    processFrames(eq, buffer);
    EXPECT_TRUE(allFinite(buffer));
    EXPECT_LT(peakOf(buffer), 4.0);
}

INSTANTIATE_TEST_SUITE_P(ProfilesByRate, BundledAtRate,
                         ::testing::Combine(::testing::Values<std::size_t>(0, 1, 2),
                                            ::testing::Values(16000.0, 22050.0, 44100.0, 48000.0, 96000.0)));

} // namespace
