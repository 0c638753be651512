#include "KelmarCore/Biquad.hpp"

#include "SignalBuffers.hpp"
#include "EngineTestValues.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace kelmar;
using namespace enginetest;
using testsignals::GuardedBuffer;

namespace {

// Poles strictly inside the unit circle (the stability triangle of a2, a1).
bool stable(const Biquad& f)
{
    return std::fabs(f.a2) < 1.0 && std::fabs(f.a1) < 1.0 + f.a2;
}

bool finiteCoefficients(const Biquad& f)
{
    return std::isfinite(f.b0) && std::isfinite(f.b1) && std::isfinite(f.b2) && std::isfinite(f.a1) &&
           std::isfinite(f.a2);
}

TEST(Biquad, NewSectionIsTheIdentity)
{
    Biquad f;
    EXPECT_TRUE(f.isIdentity());
    for (double x : {0.0, 1.0, -0.5, 1e-12, 3.25, -7.0}) EXPECT_EQ(f.process(x), x);
    for (double hz : {0.0, 20.0, 1000.0, 23999.0, 24000.0}) EXPECT_EQ(f.magnitudeDB(hz, 48000.0), 0.0);
}

// ---- magnitude responses across shapes and sample rates ------------------

struct ResponseCase {
    std::string name;
    std::function<void(Biquad&, double fs)> design;
    // Probe frequency as a function of the sample rate, and the expected dB.
    std::function<double(double fs)> probe;
    double expectedDB;
    double toleranceDB;
};

class BiquadResponse : public ::testing::TestWithParam<std::tuple<ResponseCase, double>> {};

TEST_P(BiquadResponse, MagnitudeAtProbe)
{
    const auto& [c, fs] = GetParam();
    Biquad f;
    c.design(f, fs);
    EXPECT_TRUE(stable(f)) << c.name << " at " << fs;
    EXPECT_NEAR(f.magnitudeDB(c.probe(fs), fs), c.expectedDB, c.toleranceDB) << c.name << " at " << fs;
}

const double q707 = std::sqrt(0.5);

INSTANTIATE_TEST_SUITE_P(
    ShapesByRate, BiquadResponse,
    ::testing::Combine(
        ::testing::Values(
            ResponseCase{"peaking +6 at centre", [](Biquad& f, double fs) { f.setPeaking(1000, fs, 6, 1.0); },
                         [](double) { return 1000.0; }, 6.0, 1e-9},
            ResponseCase{"peaking -12 at centre", [](Biquad& f, double fs) { f.setPeaking(250, fs, -12, 1.1); },
                         [](double) { return 250.0; }, -12.0, 1e-9},
            ResponseCase{"peaking +6 far below centre", [](Biquad& f, double fs) { f.setPeaking(4000, fs, 6, 2.0); },
                         [](double) { return 20.0; }, 0.0, 0.01},
            ResponseCase{"low shelf +6 at DC", [](Biquad& f, double fs) { f.setLowShelf(100, fs, 6, q707); },
                         [](double) { return 0.0; }, 6.0, 1e-9},
            ResponseCase{"low shelf +6 at corner", [](Biquad& f, double fs) { f.setLowShelf(100, fs, 6, q707); },
                         [](double) { return 100.0; }, 3.0, 1e-9},
            ResponseCase{"low shelf -4 near Nyquist", [](Biquad& f, double fs) { f.setLowShelf(100, fs, -4, q707); },
                         [](double fs) { return fs / 2; }, 0.0, 1e-6},
            ResponseCase{"high shelf +6 at Nyquist", [](Biquad& f, double fs) { f.setHighShelf(5000, fs, 6, q707); },
                         [](double fs) { return fs / 2; }, 6.0, 1e-9},
            ResponseCase{"high shelf +6 at corner", [](Biquad& f, double fs) { f.setHighShelf(5000, fs, 6, q707); },
                         [](double) { return 5000.0; }, 3.0, 1e-9},
            ResponseCase{"high shelf -3 at DC", [](Biquad& f, double fs) { f.setHighShelf(5000, fs, -3, q707); },
                         [](double) { return 0.0; }, 0.0, 1e-9},
            ResponseCase{"low-pass at cutoff is q", [](Biquad& f, double fs) { f.setLowpass(1000, fs, q707); },
                         [](double) { return 1000.0; }, 20 * std::log10(q707), 1e-9},
            ResponseCase{"low-pass q 2 at cutoff", [](Biquad& f, double fs) { f.setLowpass(3000, fs, 2.0); },
                         [](double) { return 3000.0; }, 20 * std::log10(2.0), 1e-9},
            ResponseCase{"low-pass passes DC", [](Biquad& f, double fs) { f.setLowpass(1000, fs, q707); },
                         [](double) { return 0.0; }, 0.0, 1e-9},
            ResponseCase{"low-pass zero at Nyquist", [](Biquad& f, double fs) { f.setLowpass(1000, fs, q707); },
                         [](double fs) { return fs / 2; }, -200.0, 1e-6},
            ResponseCase{"high-pass at cutoff is q", [](Biquad& f, double fs) { f.setHighpass(80, fs, q707); },
                         [](double) { return 80.0; }, 20 * std::log10(q707), 1e-9},
            ResponseCase{"high-pass zero at DC", [](Biquad& f, double fs) { f.setHighpass(80, fs, q707); },
                         [](double) { return 0.0; }, -200.0, 1e-6},
            ResponseCase{"high-pass passes Nyquist", [](Biquad& f, double fs) { f.setHighpass(80, fs, q707); },
                         [](double fs) { return fs / 2; }, 0.0, 1e-9}),
        ::testing::Values(16000.0, 44100.0, 48000.0, 96000.0)),
    [](const auto& info) {
        std::string name = std::get<0>(info.param).name + "_" + std::to_string(int(std::get<1>(info.param)));
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// ---- guards ----------------------------------------------------------------

TEST(Biquad, GainGuardIsStrictlyAboveOneHundredthDB)
{
    Biquad f;
    f.setPeaking(1000, 48000, 0.01, 1.0);
    EXPECT_TRUE(f.isIdentity());
    f.setPeaking(1000, 48000, -0.01, 1.0);
    EXPECT_TRUE(f.isIdentity());
    f.setPeaking(1000, 48000, 0.011, 1.0);
    EXPECT_FALSE(f.isIdentity());
    f.setLowShelf(100, 48000, 0.005, 0.7);
    EXPECT_TRUE(f.isIdentity());
    f.setHighShelf(100, 48000, -0.02, 0.7);
    EXPECT_FALSE(f.isIdentity());
}

TEST(Biquad, LowpassCutoffLimitedToFortyFivePercentOfRate)
{
    Biquad asked, limited;
    asked.setLowpass(30000, 48000, 0.7);
    limited.setLowpass(21600, 48000, 0.7);
    EXPECT_EQ(asked, limited);
    asked.setLowpass(inf, 48000, 0.7);
    EXPECT_EQ(asked, limited);
}

TEST(Biquad, HighpassBelowNyquistIsDesignedAsAsked)
{
    Biquad asked, limited;
    asked.setHighpass(22000, 48000, 0.7);
    limited.setHighpass(21600, 48000, 0.7);
    EXPECT_NE(asked, limited);
    EXPECT_TRUE(stable(asked));
}

TEST(Biquad, MagnitudeWithoutSampleRateIsZero)
{
    Biquad f;
    f.setPeaking(1000, 48000, 9, 1);
    for (double fs : {0.0, -48000.0, nan}) EXPECT_EQ(f.magnitudeDB(1000, fs), 0.0);
}

TEST(Biquad, SettersKeepStateAndResetClearsIt)
{
    Biquad f;
    f.setLowpass(500, 48000, 0.7);
    f.process(1.0);
    f.process(0.5);
    const double z1 = f.z1, z2 = f.z2;
    ASSERT_NE(z1, 0.0);
    f.setHighShelf(3000, 48000, 4, 0.7);
    EXPECT_EQ(f.z1, z1);
    EXPECT_EQ(f.z2, z2);
    const Biquad retuned = f;
    f.reset();
    EXPECT_EQ(f.z1, 0.0);
    EXPECT_EQ(f.z2, 0.0);
    EXPECT_EQ(f.b0, retuned.b0);
    EXPECT_EQ(f.a2, retuned.a2);
    f.setPassthrough();
    EXPECT_TRUE(f.isIdentity());
}

// Designs that the cookbook formulas would make unstable or NaN: the section
// must come out as the identity (gain shapes) or as the limited design
// (low- and high-pass), never with poles on or outside the unit circle.
enum class Shape { peaking, lowShelf, highShelf, lowpass, highpass };

struct FaultyDesign {
    const char* name;
    Shape shape;
    double f, fs, gain, q;
    bool expectIdentity;
};

class BiquadFaultyDesign : public ::testing::TestWithParam<FaultyDesign> {};

void design(Biquad& b, Shape shape, double f, double fs, double gain, double q)
{
    switch (shape) {
    case Shape::peaking: b.setPeaking(f, fs, gain, q); return;
    case Shape::lowShelf: b.setLowShelf(f, fs, gain, q); return;
    case Shape::highShelf: b.setHighShelf(f, fs, gain, q); return;
    case Shape::lowpass: b.setLowpass(f, fs, q); return;
    case Shape::highpass: b.setHighpass(f, fs, q); return;
    }
}

TEST_P(BiquadFaultyDesign, StaysStableAndFinite)
{
    const auto& c = GetParam();
    Biquad b;
    b.setPeaking(1000, 48000, 6, 1); // start from something that is not the identity
    design(b, c.shape, c.f, c.fs, c.gain, c.q);
    EXPECT_TRUE(finiteCoefficients(b)) << c.name;
    EXPECT_TRUE(b.isIdentity() || stable(b)) << c.name;
    EXPECT_EQ(b.isIdentity(), c.expectIdentity) << c.name;

    // Full-scale noise-like input never grows without bound.
    double peak = 0.0;
    std::uint32_t seed = 1;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double x = (static_cast<double>(seed >> 8) / 8388608.0) - 1.0;
        peak = std::fmax(peak, std::fabs(b.process(x)));
    }
    EXPECT_TRUE(std::isfinite(peak)) << c.name;
    EXPECT_LT(peak, 100.0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BiquadFaultyDesign,
    ::testing::Values(
        // The ten-band equaliser's top band at low output rates.
        FaultyDesign{"eq top band at 22050", Shape::peaking, 16000, 22050, 12, 1.1, true},
        FaultyDesign{"eq top band at 24000", Shape::peaking, 16000, 24000, -12, 1.1, true},
        FaultyDesign{"eq top band at 32000 (exactly Nyquist)", Shape::peaking, 16000, 32000, 6, 1.1, true},
        // A headphone profile's high shelf on a 16 kHz output.
        FaultyDesign{"shelf at 10k on 16k", Shape::highShelf, 10000, 16000, 1.0, 0.7, true},
        FaultyDesign{"low shelf above Nyquist", Shape::lowShelf, 30000, 48000, 3, 0.7, true},
        FaultyDesign{"peaking q 0", Shape::peaking, 1000, 48000, 6, 0.0, true},
        FaultyDesign{"peaking q negative", Shape::peaking, 1000, 48000, 6, -1.0, true},
        FaultyDesign{"peaking q NaN", Shape::peaking, 1000, 48000, 6, nan, true},
        FaultyDesign{"peaking q infinite", Shape::peaking, 1000, 48000, 6, inf, true},
        FaultyDesign{"peaking gain NaN", Shape::peaking, 1000, 48000, nan, 1, true},
        FaultyDesign{"peaking gain infinite", Shape::peaking, 1000, 48000, inf, 1, true},
        FaultyDesign{"high shelf gain -infinite", Shape::highShelf, 1000, 48000, -inf, 1, true},
        FaultyDesign{"low shelf gain that overflows", Shape::lowShelf, 1000, 48000, 20000, 1, true},
        FaultyDesign{"peaking frequency NaN", Shape::peaking, nan, 48000, 6, 1, true},
        FaultyDesign{"peaking frequency infinite", Shape::peaking, inf, 48000, 6, 1, true},
        FaultyDesign{"peaking rate infinite", Shape::peaking, 1000, inf, 6, 1, true},
        FaultyDesign{"peaking rate NaN", Shape::peaking, 1000, nan, 6, 1, true},
        FaultyDesign{"peaking rate negative", Shape::peaking, 1000, -48000, 6, 1, true},
        FaultyDesign{"low-pass q 0", Shape::lowpass, 1000, 48000, 0, 0.0, true},
        FaultyDesign{"low-pass frequency NaN", Shape::lowpass, nan, 48000, 0, 0.7, true},
        FaultyDesign{"low-pass rate infinite", Shape::lowpass, 1000, inf, 0, 0.7, true},
        FaultyDesign{"low-pass above Nyquist is limited", Shape::lowpass, 40000, 48000, 0, 0.7, false},
        FaultyDesign{"high-pass at Nyquist is limited", Shape::highpass, 24000, 48000, 0, 0.7, false},
        FaultyDesign{"high-pass above Nyquist is limited", Shape::highpass, 30000, 44100, 0, 0.7, false},
        FaultyDesign{"high-pass frequency infinite is limited", Shape::highpass, inf, 44100, 0, 0.7, false},
        FaultyDesign{"high-pass q negative", Shape::highpass, 100, 48000, 0, -0.7, true},
        FaultyDesign{"high-pass rate infinite", Shape::highpass, 100, inf, 0, 0.7, true},
        FaultyDesign{"high-pass cutoff 0", Shape::highpass, 0, 48000, 0, 0.7, true},
        FaultyDesign{"high-pass rate 0", Shape::highpass, 100, 0, 0, 0.7, true}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(Biquad, HighpassAtOrAboveNyquistTakesTheLimitedCutoff)
{
    Biquad asked, limited;
    asked.setHighpass(24000, 48000, 0.7);
    limited.setHighpass(21600, 48000, 0.7);
    EXPECT_EQ(asked, limited);
}

// The recursion runs with y substituted into its state updates; it gives
// what transposed direct form II gives, to far below what a float sample can
// hold, for the designs that suffer most from the rearrangement: low
// frequencies and high q at high rates, where b1 and a1 x b0 nearly cancel.
TEST(Biquad, RearrangedRecursionMatchesTransposedDirectFormII)
{
    struct Design {
        const char* name;
        std::function<void(Biquad&)> apply;
    };
    const std::vector<Design> designs{
        {"peak 20 Hz q 8 at 192 kHz", [](Biquad& f) { f.setPeaking(20, 192000, 12, 8); }},
        {"peak 32 Hz q 1.1 at 48 kHz", [](Biquad& f) { f.setPeaking(32, 48000, -12, 1.1); }},
        {"low shelf 40 Hz at 96 kHz", [](Biquad& f) { f.setLowShelf(40, 96000, 9, 0.7); }},
        {"high shelf 16 kHz at 44.1 kHz", [](Biquad& f) { f.setHighShelf(16000, 44100, -9, 0.7); }},
        {"high-pass 10 Hz at 192 kHz", [](Biquad& f) { f.setHighpass(10, 192000, 0.7); }},
        {"low-pass 20 kHz at 48 kHz", [](Biquad& f) { f.setLowpass(20000, 48000, 0.7); }},
    };
    for (const Design& design : designs) {
        Biquad f;
        design.apply(f);
        double z1 = 0, z2 = 0, largest = 0;
        std::uint32_t noise = 12345;
        for (int n = 0; n < 200000; ++n) {
            noise = noise * 1664525u + 1013904223u;
            const double x = double(noise) / 4294967296.0 - 0.5;
            const double y = f.b0 * x + z1;
            z1 = z2 + (f.b1 * x - f.a1 * y);
            z2 = f.b2 * x - f.a2 * y;
            largest = std::max(largest, std::fabs(f.process(x) - y));
        }
        // A float carries 24 bits: 6e-8 of full scale.
        EXPECT_LT(largest, 1e-10) << design.name;
    }
}

// ---- stereo cascade ----------------------------------------------------------

// The cascade over stereo samples written frame by frame (see asChannels).
void cascade(double gain, std::span<Biquad> left, std::span<Biquad> right, std::span<float> frames)
{
    testsignals::asChannels(frames, [&](std::span<float> l, std::span<float> r) { processStereoCascade(gain, left, right, l, r); });
}

TEST(BiquadCascade, ChannelsKeepSeparateStateAndStayInsideTheBuffer)
{
    Biquad sections[4];
    sections[0].setPeaking(100, 48000, 9, 1);
    sections[1].setHighShelf(5000, 48000, 6, 0.7);
    sections[2] = sections[0];
    sections[3] = sections[1];
    GuardedBuffer buffer(2 * 129);
    for (std::size_t i = 0; i < buffer.size(); i += 2) buffer[i] = std::sin(0.05 * double(i)) * 0.8f;
    cascade(1.0, std::span(sections, 2), std::span(sections + 2, 2), buffer.span());
    EXPECT_TRUE(buffer.guardsIntact());
    for (std::size_t i = 1; i < buffer.size(); i += 2) EXPECT_EQ(buffer[i], 0.0f) << i;
    EXPECT_EQ(sections[2].z1, 0.0);
    EXPECT_NE(sections[0].z1, 0.0);
}

// Any cascade length (odd ones, and more sections than one pass takes) and any
// split of the signal into buffers (shorter than the cascade's internal
// lag, odd lengths, longer than its internal block) give exactly the result
// of running every sample through every section in turn.
class BiquadCascadeExactness : public ::testing::TestWithParam<std::size_t> {};

TEST_P(BiquadCascadeExactness, MatchesSampleBySampleProcessingAcrossBuffers)
{
    const std::size_t count = GetParam();
    std::vector<Biquad> left(count), right(count);
    for (std::size_t k = 0; k < count; ++k) {
        const double hz = 40.0 * double(k + 1);
        switch (k % 3) {
        case 0: left[k].setLowShelf(hz, 44100, 4, 0.7); break;
        case 1: left[k].setPeaking(hz * 7, 44100, -5, 2.0); break;
        case 2: left[k].setHighShelf(hz * 30, 44100, 3, 0.9); break;
        }
        right[k] = left[k];
    }
    auto refL = left, refR = right;
    const double gain = 0.7;
    std::vector<float> signal(2 * 1201);
    for (std::size_t i = 0; i < signal.size(); ++i) signal[i] = float(0.5 * std::sin(0.01 * i * (i % 2 ? 3 : 1)));

    std::vector<float> expected(signal);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        double x = gain * expected[i];
        for (auto& s : (i % 2 ? refR : refL)) x = s.process(x);
        expected[i] = float(x);
    }
    std::vector<float> actual(signal);
    for (const auto& [start, end] : {std::pair<std::size_t, std::size_t>{0, 2}, {2, 8}, {8, 14}, {14, 600}, {600, 1200},
                                     {1200, 2402}}) {
        cascade(gain, left, right, std::span(actual).subspan(start, end - start));
    }
    EXPECT_EQ(actual, expected);
}

INSTANTIATE_TEST_SUITE_P(SectionCounts, BiquadCascadeExactness, ::testing::Values(1u, 2u, 3u, 5u, 10u, 11u, 12u, 13u, 25u));

// The two channels run side by side in one set of vector lanes (and the two
// halves of a cascade in two more): each channel must meet only its own
// sections, in its own order. With a different design per channel, a lane
// crossed anywhere shows as a changed sample, and a signal in one channel
// only must leave the other exactly silent, whichever channel it is.
class BiquadCascadeChannels : public ::testing::TestWithParam<std::size_t> {};

TEST_P(BiquadCascadeChannels, EachChannelMeetsOnlyItsOwnSections)
{
    const std::size_t count = GetParam();
    std::vector<Biquad> left(count), right(count);
    for (std::size_t k = 0; k < count; ++k) {
        left[k].setPeaking(60.0 * double(k + 1), 48000, k % 2 ? -6 : 8, 1.4);
        right[k].setHighShelf(300.0 * double(k + 1), 48000, k % 2 ? 5 : -7, 0.8);
    }
    std::vector<float> signal(2 * 700);
    for (std::size_t f = 0; f < 700; ++f) {
        signal[2 * f] = float(0.4 * std::sin(0.013 * double(f)));
        signal[2 * f + 1] = float(0.4 * std::sin(0.29 * double(f) + 1.0));
    }

    // Sample by sample, each channel through its own sections in turn.
    auto refL = left, refR = right;
    std::vector<float> expected(signal);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        double x = 0.5 * expected[i];
        for (auto& s : (i % 2 ? refR : refL)) x = s.process(x);
        expected[i] = float(x);
    }
    {
        auto l = left, r = right;
        std::vector<float> actual(signal);
        cascade(0.5, l, r, std::span(actual).first(300));
        cascade(0.5, l, r, std::span(actual).subspan(300));
        EXPECT_EQ(actual, expected) << count << " sections";
    }

    for (const std::size_t silent : {0u, 1u}) {
        auto l = left, r = right;
        std::vector<float> oneSided(signal);
        for (std::size_t i = silent; i < oneSided.size(); i += 2) oneSided[i] = 0.0f;
        cascade(0.5, l, r, oneSided);
        for (std::size_t i = silent; i < oneSided.size(); i += 2)
            ASSERT_EQ(oneSided[i], 0.0f) << (silent ? "right" : "left") << " sample " << i << ", " << count;
        for (std::size_t i = 1 - silent; i < oneSided.size(); i += 2)
            ASSERT_EQ(oneSided[i], expected[i]) << "the other side as if alone, sample " << i << ", " << count;
        for (const Biquad& quiet : silent ? r : l) EXPECT_EQ(quiet.z1, 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(SectionCounts, BiquadCascadeChannels, ::testing::Values(1u, 4u, 5u, 10u, 13u));

// One section per channel over frames of doubles, as the noise suppressor's
// shelves run: exactly each channel's own section sample by sample.
TEST(BiquadStereoSection, MatchesEachChannelsOwnSection)
{
    Biquad left, right;
    left.setHighShelf(6000, 48000, -6, 0.707);
    right.setLowShelf(200, 48000, 4, 0.9);
    Biquad refL = left, refR = right;
    std::vector<double> frames(2 * 301);
    for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = 0.3 * std::sin(0.07 * double(i) * (i % 2 ? 5 : 1));
    std::vector<double> expected(frames);
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = (i % 2 ? refR : refL).process(expected[i]);
    processStereoSection(left, right, frames.data(), 100);
    processStereoSection(left, right, frames.data() + 200, 201);
    EXPECT_EQ(frames, expected);
    EXPECT_EQ(left, refL);
    EXPECT_EQ(right, refR);
}

TEST(BiquadCascade, NonFiniteSamplesDoNotPoisonLaterBuffers)
{
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()}) {
        Biquad left[1], right[1];
        left[0].setPeaking(1000, 48000, 6, 1);
        right[0] = left[0];
        std::vector<float> poisoned(64, 0.25f);
        poisoned[10] = bad;
        poisoned[11] = bad;
        cascade(1.0, left, right, poisoned);
        std::vector<float> next(512, 0.25f);
        cascade(1.0, left, right, next);
        for (float s : next) ASSERT_TRUE(std::isfinite(s)) << bad;
        EXPECT_TRUE(std::isfinite(left[0].z1) && std::isfinite(right[0].z2));
    }
}

TEST(BiquadCascade, DecayingStateIsFlushedToZero)
{
    Biquad left[1], right[1];
    left[0].setLowpass(200, 48000, 0.7);
    right[0] = left[0];
    std::vector<float> buffer(64, 1e-3f);
    cascade(1.0, left, right, buffer);
    for (int n = 0; n < 400; ++n) {
        std::vector<float> silence(512, 0.0f);
        cascade(1.0, left, right, silence);
    }
    EXPECT_EQ(left[0].z1, 0.0);
    EXPECT_EQ(left[0].z2, 0.0);
    EXPECT_EQ(right[0].z1, 0.0);
}

} // namespace
