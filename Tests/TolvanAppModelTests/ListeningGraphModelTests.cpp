#include "TolvanAppModel/ListeningGraphModel.hpp"

#include "KelmarCore/GlobalListeningEQ.hpp"
#include "TolvanAppModel/Tokens.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace tolvan;
using kelmar::ListeningEQBand;
using kelmar::ListeningEQSettings;
using kelmar::ListeningFilterKind;
using G = ListeningGraphModel;

namespace {

constexpr double W = 560;
constexpr double H = 204;

// The level change in dB that the engine's listening equaliser applies to a
// steady sine at `hz`, measured on its output after it settled.
double measuredGainDB(const ListeningEQSettings& settings, double hz)
{
    const double rate = G::sampleRate;
    kelmar::GlobalListeningEQ eq(settings, rate, 1);
    const int settle = int(rate), measure = int(rate) / 2;
    std::vector<float> samples(std::size_t(settle + measure));
    for (std::size_t n = 0; n < samples.size(); ++n)
        samples[n] = float(0.25 * std::sin(2 * std::numbers::pi * hz * double(n) / rate));
    const std::vector<float> input = samples;
    float* const channel[1] = {samples.data()};
    eq.process(channel, samples.size());
    double in = 0, out = 0;
    for (std::size_t n = std::size_t(settle); n < samples.size(); ++n) {
        in += double(input[n]) * input[n];
        out += double(samples[n]) * samples[n];
    }
    return 10 * std::log10(out / in);
}

ListeningEQSettings shaped()
{
    auto eq = ListeningEQSettings::flat();
    eq.bands[0].enabled = true; // high-pass at 35 Hz
    eq.bands[0].frequencyHz = 60;
    eq.bands[1].gainDB = 4;     // low shelf 120 Hz
    eq.bands[3].gainDB = -6;    // bell 700 Hz
    eq.bands[3].q = 2;
    eq.bands[4].gainDB = 2.5;   // bell 2 kHz
    eq.bands[6].gainDB = 3;     // high shelf 10 kHz
    eq.bands[7].enabled = true; // low-pass at 18 kHz
    eq.bands[7].frequencyHz = 12000;
    return eq;
}

} // namespace

TEST(ListeningGraph, MappingsPlaceTheAxesEdgesAndMiddle)
{
    struct Case {
        double hz;
        double x;
    };
    for (const auto& c : std::vector<Case>{{20, 0}, {10, 0}, {0, 0}, {-5, 0}, {std::nan(""), 0}, {20000, W},
             {96000, W}, {632.4555320336759, W / 2}, {200, W / 3}, {2000, 2 * W / 3}}) {
        SCOPED_TRACE(c.hz);
        EXPECT_NEAR(G::xForFrequency(c.hz, W), c.x, 1e-9);
    }
    for (const auto& [x, hz] : std::vector<std::pair<double, double>>{
             {0, 20}, {-40, 20}, {W, 20000}, {W + 50, 20000}, {W / 2, 632.4555320336759}, {W / 3, 200}}) {
        SCOPED_TRACE(x);
        EXPECT_NEAR(G::frequencyForX(x, W), hz, 1e-9 * hz);
    }
    for (const auto& [gain, y] : std::vector<std::pair<double, double>>{
             {12, 0}, {15, 0}, {0, H / 2}, {-12, H}, {-30, H}, {6, H / 4}, {-6, 3 * H / 4}}) {
        SCOPED_TRACE(gain);
        EXPECT_DOUBLE_EQ(G::yForGain(gain, H), y);
    }
    for (const auto& [y, gain] : std::vector<std::pair<double, double>>{
             {0, 12}, {-30, 12}, {H / 2, 0}, {H, -12}, {H + 30, -12}, {H / 4, 6}}) {
        SCOPED_TRACE(y);
        EXPECT_DOUBLE_EQ(G::gainForY(y, H), gain);
    }
}

TEST(ListeningGraph, APlotSmallerThanAPointDividesByOne)
{
    EXPECT_DOUBLE_EQ(G::frequencyForX(0.5, 0.5), 20 * std::pow(1000.0, 0.5));
    EXPECT_DOUBLE_EQ(G::frequencyForX(3, 0), 20);
    EXPECT_DOUBLE_EQ(G::gainForY(0.25, 0.5), 6);
    EXPECT_DOUBLE_EQ(G::gainForY(5, 0), -12);
}

// The curve shows what the engine does to audio: each point's gain, read
// back from its height, matches a sine measured through the listening
// equaliser itself (clipped at the graph's edges).
TEST(ListeningGraph, CurvePointsMatchTheEnginesMeasuredResponse)
{
    const auto eq = shaped();
    const auto points = G::curve(eq, W, H);
    ASSERT_EQ(points.size(), 241u);
    for (const int i : {0, 30, 62, 90, 113, 130, 160, 190, 205, 220, 240}) {
        const double hz = G::frequencyForX(points[std::size_t(i)].x, W);
        SCOPED_TRACE(std::to_string(i) + " at " + std::to_string(hz) + " Hz");
        EXPECT_NEAR(points[std::size_t(i)].x, i * W / 240, 1e-9);
        const double expected = std::clamp(measuredGainDB(eq, hz), -12.0, 12.0);
        EXPECT_NEAR(G::gainForY(points[std::size_t(i)].y, H), expected, 0.05);
    }
}

TEST(ListeningGraph, NeutralBandsDrawAFlatLineAlongZeroDecibels)
{
    auto disabled = ListeningEQSettings::flat();
    for (auto& band : disabled.bands) {
        band.gainDB = 8;
        band.enabled = false;
    }
    for (const auto& [name, eq] : std::vector<std::pair<std::string, ListeningEQSettings>>{
             {"no bands", ListeningEQSettings(std::vector<ListeningEQBand>{})},
             {"flat", ListeningEQSettings::flat()}, {"all off", disabled}}) {
        SCOPED_TRACE(name);
        const auto points = G::curve(eq, W, H);
        ASSERT_EQ(points.size(), 241u);
        EXPECT_EQ(points.front(), (GraphPoint{0, H / 2}));
        EXPECT_EQ(points.back(), (GraphPoint{W, H / 2}));
        for (const auto& p : points) EXPECT_DOUBLE_EQ(p.y, H / 2);
    }
}

TEST(ListeningGraph, GainsBeyondTheAxisRunAlongTheEdge)
{
    auto eq = ListeningEQSettings::flat();
    eq.bands[3].gainDB = 15; // stored beyond the range
    eq.bands[3].q = 0.5;
    EXPECT_EQ(G::handleCentre(eq.bands[3], W, H).y, 0);
    const auto points = G::curve(eq, W, H);
    int onTop = 0;
    for (const auto& p : points) {
        EXPECT_GE(p.y, 0);
        if (p.y == 0) ++onTop;
    }
    EXPECT_GT(onTop, 5);
    EXPECT_EQ(points[std::size_t(std::lround(G::xForFrequency(700, W) / W * 240))].y, 0);
}

TEST(ListeningGraph, HandlesSitAtTheirFrequencyAndGainPassFiltersOnTheZeroLine)
{
    using K = ListeningFilterKind;
    struct Case {
        K kind;
        double gain;
        double y;
    };
    for (const auto& c : std::vector<Case>{{K::highPass, 6, H / 2}, {K::lowPass, -6, H / 2}, {K::bell, 6, H / 4},
             {K::lowShelf, -6, 3 * H / 4}, {K::highShelf, -20, H}}) {
        const ListeningEQBand band("b", c.kind, 200, 0, 1, true);
        auto stored = band;
        stored.gainDB = c.gain;
        EXPECT_EQ(G::handleCentre(stored, W, H), (GraphPoint{W / 3, c.y}));
    }
    EXPECT_EQ(G::handleSize(true), 16);
    EXPECT_EQ(G::handleSize(false), 12);
}

TEST(ListeningGraph, HandleAndCurveColours)
{
    for (const bool light : {false, true}) {
        Tokens::light = light;
        EXPECT_EQ(G::handleFill(true, true), Tokens::signal());
        EXPECT_EQ(G::handleFill(true, false), Tokens::dim());
        EXPECT_EQ(G::handleFill(false, true), Tokens::dim());
        EXPECT_EQ(G::curveColor(true), Tokens::signal());
        EXPECT_EQ(G::curveColor(false), Tokens::dim());
    }
    Tokens::light = false;
}

TEST(ListeningGraph, DraggingMovesFrequencyAndOnlyNonPassGainWithinTheAxes)
{
    struct Case {
        const char* name;
        std::size_t index;
        double x, y;
        double hz, gain;
    };
    const auto flat = ListeningEQSettings::flat();
    for (const auto& c : std::vector<Case>{
             {"high-pass up", 0, W / 3, 0, 200, 0},
             {"low-pass down", 7, W, H, 20000, 0},
             {"bell to the middle", 3, W / 2, H / 4, 632.4555320336759, 6},
             {"past the left and top", 1, -80, -80, 20, 12},
             {"past the right and bottom", 6, W + 80, H + 80, 20000, -12},
         }) {
        SCOPED_TRACE(c.name);
        auto eq = flat;
        std::string selected = "bell-2";
        ASSERT_TRUE(G::drag(eq, selected, c.index, c.x, c.y, W, H));
        EXPECT_EQ(selected, eq.bands[c.index].id);
        EXPECT_NEAR(eq.bands[c.index].frequencyHz, c.hz, 1e-9 * c.hz);
        EXPECT_DOUBLE_EQ(eq.bands[c.index].gainDB, c.gain);
        EXPECT_EQ(eq.bands[c.index].q, flat.bands[c.index].q);
        for (std::size_t i = 0; i < eq.bands.size(); ++i)
            if (i != c.index) { EXPECT_EQ(eq.bands[i], flat.bands[i]); }
    }
    auto eq = flat;
    std::string selected = "bell-2";
    EXPECT_FALSE(G::drag(eq, selected, 8, 0, 0, W, H));
    EXPECT_EQ(eq, flat);
    EXPECT_EQ(selected, "bell-2");
}

TEST(ListeningGraph, APassFiltersStoredGainSurvivesADrag)
{
    auto eq = ListeningEQSettings::flat();
    eq.bands[0].gainDB = 5;
    std::string selected;
    G::drag(eq, selected, 0, W / 2, H, W, H);
    EXPECT_EQ(eq.bands[0].gainDB, 5);
    EXPECT_EQ(G::handleCentre(eq.bands[0], W, H).y, H / 2);
}

TEST(ListeningGraph, AccessibilityAdjustsByATenthWithinTheAxis)
{
    struct Case {
        double from;
        bool increment;
        double to;
    };
    for (const auto& c : std::vector<Case>{
             {1000, true, 1100}, {1000, false, 1000 / 1.1}, {19000, true, 20000}, {21, false, 20}, {20, false, 20}}) {
        SCOPED_TRACE(c.from);
        auto eq = ListeningEQSettings::flat();
        ASSERT_TRUE(G::adjust(eq, 2, c.from, c.increment));
        EXPECT_DOUBLE_EQ(eq.bands[2].frequencyHz, c.to);
        EXPECT_EQ(eq.bands[2].gainDB, 0);
    }
    auto eq = ListeningEQSettings::flat();
    EXPECT_FALSE(G::adjust(eq, 9, 100, true));
}

TEST(ListeningGraph, AccessibilityTexts)
{
    auto band = ListeningEQSettings::flat().bands[3];
    EXPECT_EQ(G::accessibilityLabel(band), "bell-2 EQ point");
    band.gainDB = -3.7;
    band.frequencyHz = 699.9;
    EXPECT_EQ(G::accessibilityValue(band), "699 hertz, -3 decibels");
    auto pass = ListeningEQSettings::flat().bands[0];
    pass.gainDB = 4.2; // read out as stored
    EXPECT_EQ(G::accessibilityValue(pass), "35 hertz, 4 decibels");
    pass.frequencyHz = std::nan("");
    pass.gainDB = INFINITY;
    EXPECT_NO_THROW(G::accessibilityValue(pass));
}
