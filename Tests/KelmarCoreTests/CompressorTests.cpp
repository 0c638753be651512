#include "KelmarCore/CompressorSettings.hpp"
#include "Support/JSONCoding.hpp"
#include "KelmarCore/OneKnobCompressor.hpp"
#include "SignalBuffers.hpp"
#include "EngineTestValues.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace kelmar;
using namespace enginetest;
using namespace testsignals;

namespace {

json::Bytes bytesOf(const std::string& text) { return json::Bytes(text.begin(), text.end()); }

TEST(CompressorSettings, InitialiserClampsTheAmount)
{
    const std::pair<double, double> table[] = {{0.3, 0.3}, {1.5, 1.0}, {-0.5, 0.0}, {nan, 1.0},
                                               {inf, 1.0}, {-inf, 0.0}, {0.0, 0.0}, {1.0, 1.0}};
    for (const auto& [in, out] : table)
        EXPECT_EQ(CompressorSettings(in, CompressorVoicing::voice, true).amount, out) << in;
    EXPECT_EQ(CompressorSettings::off(), CompressorSettings(0.0, CompressorVoicing::music, false));
}

TEST(CompressorSettings, VoicingsInOrderWithTheirNames)
{
    ASSERT_EQ(allCompressorVoicings.size(), 3u);
    const char* names[] = {"music", "voice", "podcast"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rawValue(allCompressorVoicings[i]), names[i]);
        EXPECT_EQ(compressorVoicingFromRawValue(names[i]), allCompressorVoicings[i]);
    }
    EXPECT_EQ(compressorVoicingFromRawValue("Music"), std::nullopt);
}

TEST(CompressorSettings, JSONRoundTripKeepsStoredAmountUnclamped)
{
    const CompressorSettings s(0.4, CompressorVoicing::podcast, true);
    EXPECT_EQ(CompressorSettings::fromJSON(s.toJSON()), s);

    const auto read = CompressorSettings::fromJSON(json::parse(R"({"amount":1.5,"voicing":"voice","enabled":true})"));
    EXPECT_EQ(read.amount, 1.5);
    EXPECT_EQ(read.voicing, CompressorVoicing::voice);
    EXPECT_TRUE(read.enabled);
}

TEST(CompressorSettings, StrictReading)
{
    const char* bad[] = {
        R"({"amount":0.5,"voicing":"loud","enabled":true})",
        R"({"amount":0.5,"enabled":true})",
        R"({"voicing":"music","enabled":true})",
        R"({"amount":0.5,"voicing":"music"})",
        R"({"amount":"0.5","voicing":"music","enabled":true})",
        R"({"amount":0.5,"voicing":"music","enabled":1})",
        R"([0.5,"music",true])",
    };
    for (const char* text : bad) {
        EXPECT_THROW(CompressorSettings::fromJSON(json::parse(text)), json::DecodingError) << text;
        EXPECT_EQ(CompressorSettings::decodeOrDisabled(bytesOf(text)), CompressorSettings::off()) << text;
    }
    EXPECT_EQ(CompressorSettings::decodeOrDisabled(bytesOf("not json")), CompressorSettings::off());
    EXPECT_EQ(CompressorSettings::decodeOrDisabled({}), CompressorSettings::off());
    EXPECT_EQ(CompressorSettings::decodeOrDisabled(bytesOf(R"({"amount":0.7,"voicing":"music","enabled":true})")),
              CompressorSettings(0.7, CompressorVoicing::music, true));
}

TEST(OneKnobCompressor, InactiveLeavesBufferBitForBit)
{
    const CompressorSettings cases[] = {
        CompressorSettings(0.001, CompressorVoicing::music, true),
        CompressorSettings(1.0, CompressorVoicing::music, false),
        CompressorSettings::off(),
    };
    for (const auto& settings : cases) {
        OneKnobCompressor compressor;
        compressor.configure(settings, rate);
        EXPECT_FALSE(compressor.isActive());
        auto input = noise(999, 3.0, 1);
        input[5] = std::numeric_limits<float>::quiet_NaN();
        input[6] = -0.0f;
        GuardedBuffer buffer(input);
        processFrames(compressor, buffer.span());
        EXPECT_TRUE(bitIdentical(buffer.samples(), input)) << settings.amount;
        EXPECT_TRUE(buffer.guardsIntact());
        EXPECT_EQ(compressor.gainReductionDB(), 0.0);
    }
    OneKnobCompressor fresh;
    std::vector<float> input = noise(64, 1.0, 2);
    GuardedBuffer buffer(input);
    processFrames(fresh, buffer.span());
    EXPECT_TRUE(bitIdentical(buffer.samples(), input)) << "a new compressor passes audio through";
}

TEST(OneKnobCompressor, JustAboveTheActivityThresholdCompresses)
{
    OneKnobCompressor compressor;
    compressor.configure(CompressorSettings(0.0011, CompressorVoicing::music, true), rate);
    EXPECT_TRUE(compressor.isActive());
    auto signal = constant(4096, 1.0f);
    processFrames(compressor, signal);
    EXPECT_NE(signal.back(), 1.0f);
}

// Steady-state figures of the static curve with make-up, for a constant
// (DC) input so that the per-sample peak detector sees one level.
struct SteadyCase {
    const char* name;
    CompressorSettings settings;
    double inputDB;
    double expectedReductionDB;
    double expectedOutputDB;
};

class CompressorSteadyState : public ::testing::TestWithParam<SteadyCase> {};

TEST_P(CompressorSteadyState, SettlesOnTheStaticCurve)
{
    const auto& c = GetParam();
    OneKnobCompressor compressor;
    compressor.configure(c.settings, rate);
    auto signal = constant(2 * 96000, static_cast<float>(std::pow(10.0, c.inputDB / 20.0)));
    inChunks(signal, 512, [&](std::span<float> b) { processFrames(compressor, b); });
    EXPECT_NEAR(compressor.gainReductionDB(), c.expectedReductionDB, 1e-3) << c.name;
    EXPECT_NEAR(dbfs(signal.back()), c.expectedOutputDB, 1e-3) << c.name;
}

CompressorSettings stored(double amount, CompressorVoicing voicing)
{
    CompressorSettings s;
    s.amount = amount;
    s.voicing = voicing;
    s.enabled = true;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Figures, CompressorSteadyState,
    ::testing::Values(
        // Amount 1 at 0 dBFS: 32 dB over a -32 dBFS threshold at 6:1, +6.667 dB make-up.
        SteadyCase{"full", stored(1.0, CompressorVoicing::music), 0.0, 32.0 * 5.0 / 6.0, -20.0},
        // 1 dB below the threshold, inside the 8 dB knee.
        SteadyCase{"knee", stored(1.0, CompressorVoicing::music), -33.0, 9.0 * (5.0 / 6.0) / 16.0,
                   -33.0 - 9.0 * (5.0 / 6.0) / 16.0 + 32.0 * 5.0 / 6.0 / 4.0},
        // Amount 0.5, voice: threshold -16, ratio 3.5, knee 5.
        SteadyCase{"voice", stored(0.5, CompressorVoicing::voice), -6.0, 10.0 * (2.5 / 3.5),
                   -6.0 - 10.0 * (2.5 / 3.5) + 16.0 * (2.5 / 3.5) / 4.0},
        // Below the knee only the make-up applies.
        SteadyCase{"below", stored(0.5, CompressorVoicing::podcast), -30.0, 0.0, -30.0 + 16.0 * (2.5 / 3.5) / 4.0},
        // A stored amount of 1.5 is used as it is: threshold -48, ratio 8.5.
        SteadyCase{"unclamped", stored(1.5, CompressorVoicing::music), 0.0, 48.0 * (7.5 / 8.5),
                   -0.75 * 48.0 * (7.5 / 8.5)}),
    [](const auto& info) { return std::string(info.param.name); });

// Attack and release follow the voicing's time constants: from the reset
// envelope (-120 dBFS) a 0 dBFS input moves the envelope to -120 x c^n.
struct TimingCase {
    CompressorVoicing voicing;
    double attackMS;
    double releaseMS;
};

class CompressorTiming : public ::testing::TestWithParam<TimingCase> {};

TEST_P(CompressorTiming, EnvelopeFollowsTheVoicing)
{
    const auto& c = GetParam();
    OneKnobCompressor compressor;
    compressor.configure(CompressorSettings(1.0, c.voicing, true), rate);
    const double slope = 1.0 - 1.0 / 6.0;

    // Three attack time constants of full scale: envelope = -120 e^-3 = -5.97 dBFS.
    const auto attackSamples = static_cast<std::size_t>(std::lround(3.0 * c.attackMS * 0.001 * rate));
    auto loud = constant(attackSamples, 1.0f);
    processFrames(compressor, loud);
    const double attackCoeff = std::exp(-1.0 / (c.attackMS * 0.001 * rate));
    const double envelope = -120.0 * std::pow(attackCoeff, double(attackSamples));
    EXPECT_NEAR(compressor.gainReductionDB(), (envelope + 32.0) * slope, 1e-6);

    // One silent frame, two samples (each measured at -240 dBFS), moves it
    // twice at the release rate.
    const double releaseCoeff = std::exp(-1.0 / (c.releaseMS * 0.001 * rate));
    std::vector<float> zero{0.0f, 0.0f};
    processFrames(compressor, zero);
    const double twice = releaseCoeff * releaseCoeff;
    const double released = envelope * twice - 240.0 * (1.0 - twice);
    EXPECT_NEAR(compressor.gainReductionDB(), (released + 32.0) * slope, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Voicings, CompressorTiming,
                         ::testing::Values(TimingCase{CompressorVoicing::music, 18.0, 220.0},
                                           TimingCase{CompressorVoicing::voice, 6.0, 120.0},
                                           TimingCase{CompressorVoicing::podcast, 4.0, 90.0}));

TEST(OneKnobCompressor, EnvelopeCarriesOverBuffersAndReconfiguration)
{
    OneKnobCompressor whole, split;
    const CompressorSettings settings(0.8, CompressorVoicing::voice, true);
    whole.configure(settings, rate);
    split.configure(settings, rate);
    auto a = stereoSine(3000, 0.7, 440.0, rate);
    auto b = a;
    processFrames(whole, a);
    inChunks(b, 2 * 77, [&](std::span<float> s) { processFrames(split, s); });
    EXPECT_TRUE(bitIdentical(a, b)) << "buffer boundaries must not matter";

    // Reconfiguring keeps the envelope: the next sample is compressed at once.
    auto steady = constant(96000, 1.0f);
    processFrames(whole, steady);
    const float settled = steady.back();
    whole.configure(settings, rate);
    std::vector<float> one{1.0f, 1.0f};
    processFrames(whole, one);
    EXPECT_NEAR(one[0], settled, 1e-6);

    whole.reset();
    EXPECT_EQ(whole.gainReductionDB(), 0.0);
    processFrames(whole, one = {1.0f, 1.0f});
    EXPECT_GT(one[0], 1.5f) << "after reset the envelope starts from -120 dBFS (make-up only)";
}

TEST(OneKnobCompressor, EmptyBufferKeepsTheReduction)
{
    OneKnobCompressor compressor;
    compressor.configure(CompressorSettings(1.0, CompressorVoicing::podcast, true), rate);
    auto loud = constant(4800, 1.0f);
    processFrames(compressor, loud);
    const double reduction = compressor.gainReductionDB();
    processFrames(compressor, std::span<float>());
    EXPECT_EQ(compressor.gainReductionDB(), reduction);
}

TEST(OneKnobCompressor, NonFiniteSamplesDoNotPoisonTheEnvelope)
{
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()}) {
        OneKnobCompressor compressor;
        compressor.configure(CompressorSettings(1.0, CompressorVoicing::music, true), rate);
        auto before = constant(48000, 1.0f);
        processFrames(compressor, before);

        std::vector<float> broken(512, 1.0f);
        broken[100] = bad;
        broken[101] = bad;
        processFrames(compressor, broken);
        EXPECT_TRUE(std::isfinite(compressor.gainReductionDB()));

        auto after = constant(48000, 1.0f);
        processFrames(compressor, after);
        EXPECT_TRUE(allFinite(after)) << bad;
        EXPECT_NEAR(dbfs(after.back()), -20.0, 1e-3) << bad;
    }
}

TEST(OneKnobCompressor, StaysInsideItsBuffer)
{
    OneKnobCompressor compressor;
    compressor.configure(CompressorSettings(0.9, CompressorVoicing::voice, true), rate);
    for (const std::size_t length : {2u, 6u, 1022u, 2050u}) {
        GuardedBuffer buffer(noise(length, 1.0, std::uint32_t(length)));
        processFrames(compressor, buffer.span());
        EXPECT_TRUE(buffer.guardsIntact()) << length;
    }
}

} // namespace
