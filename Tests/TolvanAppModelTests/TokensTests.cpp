#include "TolvanAppModel/SettingsWindowModel.hpp"
#include "TolvanAppModel/Tokens.hpp"

#include <string>

#include <gtest/gtest.h>

using namespace tolvan;

namespace {

class TokensTest : public ::testing::Test {
protected:
    void TearDown() override { Tokens::light = false; }
};

TEST_F(TokensTest, PalettesSwitchWithTheLightFlag)
{
    struct Case {
        const char* name;
        Color (*token)();
        Color dark;
        Color light;
    };
    const Case cases[] = {
        {"bg", Tokens::bg, Color::rgb255(21, 23, 29), Color::rgb255(245, 243, 237)},
        {"desk", Tokens::desk, Color::rgb255(14, 16, 20), Color::rgb255(236, 233, 225)},
        {"panel", Tokens::panel, Color::rgb255(30, 33, 42), Color::rgb255(235, 232, 225)},
        {"panelEdge", Tokens::panelEdge, Color::rgb255(43, 47, 58), Color::rgb255(218, 213, 201)},
        {"node", Tokens::node, Color::rgb255(38, 42, 52), Color::rgb255(253, 252, 248)},
        {"nodeEdge", Tokens::nodeEdge, Color::rgb255(51, 56, 69), Color::rgb255(222, 216, 204)},
        {"groove", Tokens::groove, Color::rgb255(20, 22, 27), Color::rgb255(223, 218, 205)},
        {"wireIdle", Tokens::wireIdle, Color::rgb255(58, 64, 77), Color::rgb255(185, 180, 166)},
        {"hover", Tokens::hover, Color{1, 1, 1, 0.05}, Color{0, 0, 0, 0.04}},
        {"hi", Tokens::hi, Color{1, 1, 1, 0.045}, Color{1, 1, 1, 0.7}},
        {"rim", Tokens::rim, Color{1, 1, 1, 0.06}, Color{0, 0, 0, 0.06}},
        {"text", Tokens::text, Color::rgb255(237, 235, 228), Color::rgb255(27, 29, 34)},
        {"dim", Tokens::dim, Color::rgb255(162, 166, 176), Color::rgb255(92, 95, 103)},
        {"faint", Tokens::faint, Color::rgb255(107, 111, 121), Color::rgb255(142, 139, 130)},
        {"signal", Tokens::signal, Color::rgb255(244, 166, 42), Color::rgb255(244, 166, 42)},
        {"signalSoft", Tokens::signalSoft, Color{0.957, 0.651, 0.165, 0.14}, Color{0.957, 0.651, 0.165, 0.14}},
        {"meterGreen", Tokens::meterGreen, Color::rgb255(87, 217, 138), Color::rgb255(87, 217, 138)},
        {"meterRed", Tokens::meterRed, Color::rgb255(240, 86, 74), Color::rgb255(240, 86, 74)},
        {"tileCall", Tokens::tileCall, Color::rgb255(62, 123, 235), Color::rgb255(62, 123, 235)},
    };
    for (const bool light : {false, true}) {
        Tokens::light = light;
        for (const auto& c : cases) EXPECT_EQ(c.token(), light ? c.light : c.dark) << c.name << " light=" << light;
    }
    Tokens::light = true;
    EXPECT_EQ(Tokens::bg(), Tokens::bgLight());
    EXPECT_EQ(Tokens::textPrimary(), Tokens::textLight());
    EXPECT_EQ(Tokens::meterAmber(), Tokens::signal());
}

TEST_F(TokensTest, FontsAreNamedByPostScriptName)
{
    EXPECT_EQ(Tokens::sans(13, FontWeight::bold), (FontSpec{"IBMPlexSans-SemiBold", 13}));
    EXPECT_EQ(Tokens::sans(13, FontWeight::black).postScriptName, "IBMPlexSans-SemiBold");
    EXPECT_EQ(Tokens::sans(13, FontWeight::medium).postScriptName, "IBMPlexSans-Medium");
    EXPECT_EQ(Tokens::sans(13, FontWeight::light).postScriptName, "IBMPlexSans-Regular");
    EXPECT_EQ(Tokens::mono(11).postScriptName, "IBMPlexMono-Regular");
    EXPECT_EQ(Tokens::monoMedium(11).postScriptName, "IBMPlexMono-Medium");
    EXPECT_EQ(Tokens::display(21), (FontSpec{"BricolageGrotesque-Bold", 21}));
    EXPECT_EQ(Tokens::displayMedium(21).postScriptName, "BricolageGrotesque-Medium");
    EXPECT_EQ(Tokens::s1 + Tokens::s2 + Tokens::s3 + Tokens::s4 + Tokens::s5, 4 + 8 + 12 + 16 + 24);
}

TEST(ColorFromHex, TakesTheLowTwentyFourBits)
{
    EXPECT_EQ(Color::fromHex(0xF4A62A), Tokens::signal());
    EXPECT_EQ(Color::fromHex(0xFFF4A62A), Tokens::signal());
    EXPECT_EQ(Color::fromHex(0x000000), (Color{0, 0, 0, 1}));
}

// Signal colours as text: the amber and the green read at 4.5:1 on both
// palettes' surfaces (darkened on the light one, left alone on the dark
// one), and text on a filled control takes whichever of near-black and
// white stands out more.
TEST_F(TokensTest, SignalColoursAsTextReadOnEitherPalette)
{
    for (const bool light : {false, true}) {
        Tokens::light = light;
        for (const Color colour : {Tokens::signal(), Tokens::meterGreen(), Tokens::meterRed()}) {
            for (const Color surface : {Tokens::bg(), Tokens::panel()}) {
                const Color text = Tokens::readableOn(colour, surface);
                EXPECT_GE(Tokens::contrast(text, surface), 4.5) << light;
                if (Tokens::contrast(colour, surface) >= 4.5) {
                    EXPECT_EQ(text, colour) << "already readable";
                }
            }
        }
    }
    Tokens::light = false;
    EXPECT_EQ(Tokens::readable(Tokens::signal()), Tokens::signal());
    EXPECT_NEAR(Tokens::contrast(Color{0, 0, 0, 1}, Color{1, 1, 1, 1}), 21.0, 1e-9);
    const Color white{1, 1, 1, 1};
    EXPECT_NE(Tokens::textOn(Tokens::signal()), white) << "dark text on the amber";
    EXPECT_EQ(Tokens::textOn(Color::rgb255(180, 40, 40)), white) << "white on a deep red";
    // Every accent a person can choose carries readable text.
    for (const auto& accent : SettingsWindowModel::accents()) {
        const Color fill = *accent.hex ? Color::fromHex(std::stoul(accent.hex, nullptr, 16)) : Tokens::signal();
        EXPECT_GE(Tokens::contrast(Tokens::textOn(fill), fill), 4.5) << accent.name;
    }
}

} // namespace
