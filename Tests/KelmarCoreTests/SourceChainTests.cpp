#include "KelmarCore/SourceChain.hpp"
#include "EngineTestValues.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

using namespace kelmar;
using namespace enginetest;

namespace {

std::vector<float> sine(double hz, std::size_t n, float amplitude = 0.5f)
{
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    return out;
}

std::vector<float> quietNoise(std::size_t n)
{
    std::mt19937 engine(11);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> out(n);
    for (auto& s : out) s = dist(engine);
    return out;
}

// RMS of the last quarter, after the filters have settled.
double settledRMS(const std::vector<float>& samples)
{
    double sum = 0;
    const std::size_t from = samples.size() * 3 / 4;
    for (std::size_t i = from; i < samples.size(); ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / static_cast<double>(samples.size() - from));
}

TEST(SourceChain, NewOrFlatChainLeavesAudioUntouched)
{
    const auto input = quietNoise(1001);
    SourceChain fresh;
    auto a = input;
    fresh.process(a);
    EXPECT_EQ(a, input);

    SourceChain flat;
    flat.configure(EQSettings::flat(), 0, rate);
    auto b = input;
    flat.process(b);
    EXPECT_EQ(b, input);

    std::vector<float> empty;
    flat.process(empty);
}

TEST(SourceChain, GainInDecibelsWithSilenceAtTheFloor)
{
    const auto input = quietNoise(257);
    struct Case {
        double gainDB;
        double linear;
    };
    for (const auto& c : {Case{-120, 0.0}, Case{-200, 0.0}, Case{6, std::pow(10.0, 0.3)}, Case{-6, std::pow(10.0, -0.3)},
                          Case{-119.9, std::pow(10.0, -119.9 / 20)}}) {
        SourceChain chain;
        chain.configure(EQSettings::flat(), c.gainDB, rate);
        EXPECT_DOUBLE_EQ(chain.gainLinear, c.linear) << c.gainDB;
        auto out = input;
        chain.process(out);
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], static_cast<float>(static_cast<double>(input[i]) * c.linear)) << c.gainDB << " @" << i;
    }
}

struct BandCase {
    const char* name;
    EQSettings eq;
    double probeHz;
    double expectedDB; // at the probe, once settled
};

std::ostream& operator<<(std::ostream& os, const BandCase& c) { return os << c.name; }

class SourceChainBands : public testing::TestWithParam<BandCase> {};

TEST_P(SourceChainBands, ShapeTheSpectrum)
{
    const auto& c = GetParam();
    SourceChain chain;
    chain.configure(c.eq, 0, rate);
    const auto input = sine(c.probeHz, 48000);
    auto samples = input;
    chain.process(samples);
    const double gainDB = 20 * std::log10(settledRMS(samples) / settledRMS(input));
    EXPECT_NEAR(gainDB, c.expectedDB, 0.3);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SourceChainBands,
    testing::Values(BandCase{"LowBandAt120", {0, 6, 0, 0}, 120, 6}, BandCase{"MidBandAt1k", {0, 0, -6, 0}, 1000, -6},
                    BandCase{"HighBandAt8k", {0, 0, 0, 9}, 8000, 9}, BandCase{"LowBandLeavesHighs", {0, 6, 0, 0}, 12000, 0},
                    BandCase{"HighpassCutsBelow", {200, 0, 0, 0}, 20, -40},
                    BandCase{"HighpassPassesAbove", {200, 0, 0, 0}, 5000, 0},
                    BandCase{"HighpassAtCutoff", {200, 0, 0, 0}, 200, -3}),
    [](const testing::TestParamInfo<BandCase>& info) { return std::string(info.param.name); });

TEST(SourceChain, StateCarriesAcrossBuffersAndRetuning)
{
    const EQSettings eq{150, 4, -3, 5};
    const auto input = quietNoise(4096);

    SourceChain whole;
    whole.configure(eq, -2, rate);
    auto once = input;
    whole.process(once);

    // The same audio in odd-sized pieces, retuned to the same settings
    // between pieces: identical output, since neither clears the state.
    SourceChain pieces;
    pieces.configure(eq, -2, rate);
    std::vector<float> guarded(input.size() + 2, 99.0f);
    std::copy(input.begin(), input.end(), guarded.begin() + 1);
    std::span<float> body(guarded.data() + 1, input.size());
    for (std::size_t at = 0; at < body.size(); at += 333) {
        pieces.process(body.subspan(at, std::min<std::size_t>(333, body.size() - at)));
        pieces.configure(eq, -2, rate);
    }
    EXPECT_EQ(guarded.front(), 99.0f);
    EXPECT_EQ(guarded.back(), 99.0f);
    for (std::size_t i = 0; i < input.size(); ++i) ASSERT_FLOAT_EQ(body[i], once[i]) << i;
}

} // namespace
