#include "TolvanAppModel/Tokens.hpp"

#include <algorithm>
#include <cmath>

namespace tolvan {

namespace {

Color pick(Color dark, Color lightValue) { return Tokens::light ? lightValue : dark; }

Color white(double opacity) { return {1, 1, 1, opacity}; }
Color black(double opacity) { return {0, 0, 0, opacity}; }

} // namespace

Color Tokens::bg() { return pick(Color::rgb255(21, 23, 29), bgLight()); }
Color Tokens::desk() { return pick(Color::rgb255(14, 16, 20), Color::rgb255(236, 233, 225)); }
Color Tokens::panel() { return pick(Color::rgb255(30, 33, 42), panelLight()); }
Color Tokens::panelEdge() { return pick(Color::rgb255(43, 47, 58), Color::rgb255(218, 213, 201)); }
Color Tokens::node() { return pick(Color::rgb255(38, 42, 52), Color::rgb255(253, 252, 248)); }
Color Tokens::nodeEdge() { return pick(Color::rgb255(51, 56, 69), Color::rgb255(222, 216, 204)); }
Color Tokens::groove() { return pick(Color::rgb255(20, 22, 27), Color::rgb255(223, 218, 205)); }
Color Tokens::wireIdle() { return pick(Color::rgb255(58, 64, 77), Color::rgb255(185, 180, 166)); }
Color Tokens::hover() { return pick(white(0.05), black(0.04)); }
Color Tokens::hi() { return pick(white(0.045), white(0.7)); }
Color Tokens::rim() { return pick(white(0.06), black(0.06)); }

Color Tokens::textPrimary() { return pick(Color::rgb255(237, 235, 228), textLight()); }
Color Tokens::textSecondary() { return pick(Color::rgb255(162, 166, 176), Color::rgb255(92, 95, 103)); }
Color Tokens::textTertiary() { return pick(Color::rgb255(107, 111, 121), Color::rgb255(142, 139, 130)); }

Color Tokens::signal()
{
    static const Color value = Color::rgb255(244, 166, 42);
    return value;
}
Color Tokens::signalSoft()
{
    static const Color value{0.957, 0.651, 0.165, 0.14};
    return value;
}
Color Tokens::meterAmber() { return signal(); }

namespace {

double luminance(const Color& c)
{
    const auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
}

} // namespace

double Tokens::contrast(Color a, Color b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Color Tokens::readableOn(Color colour, Color background)
{
    constexpr double wanted = 4.5;
    const bool towardsBlack = luminance(background) > 0.18;
    Color moved = colour;
    for (int step = 1; step <= 20 && contrast(moved, background) < wanted; ++step) {
        const double keep = 1.0 - step * 0.05;
        const auto mix = [&](double v) { return towardsBlack ? v * keep : 1.0 - (1.0 - v) * keep; };
        moved = {mix(colour.red), mix(colour.green), mix(colour.blue), colour.opacity};
    }
    return moved;
}

Color Tokens::textOn(Color fill)
{
    const Color dark = Color::rgb255(20, 22, 27);
    const Color white{1, 1, 1, 1};
    return contrast(dark, fill) >= contrast(white, fill) ? dark : white;
}
Color Tokens::meterGreen()
{
    static const Color value = Color::rgb255(87, 217, 138);
    return value;
}
Color Tokens::level() { return meterGreen(); }
Color Tokens::health() { return meterGreen(); }
Color Tokens::meterRed()
{
    static const Color value = Color::rgb255(240, 86, 74);
    return value;
}
Color Tokens::tileMusic()
{
    static const Color value = Color::rgb255(232, 97, 60);
    return value;
}
Color Tokens::tileCall()
{
    static const Color value = Color::rgb255(62, 123, 235);
    return value;
}
Color Tokens::tileBrowser()
{
    static const Color value = Color::rgb255(42, 167, 155);
    return value;
}
Color Tokens::tileGame()
{
    static const Color value = Color::rgb255(138, 107, 230);
    return value;
}
Color Tokens::tileInput()
{
    static const Color value = Color::rgb255(86, 96, 114);
    return value;
}
Color Tokens::bgLight()
{
    static const Color value = Color::rgb255(245, 243, 237);
    return value;
}
Color Tokens::panelLight()
{
    static const Color value = Color::rgb255(235, 232, 225);
    return value;
}
Color Tokens::textLight()
{
    static const Color value = Color::rgb255(27, 29, 34);
    return value;
}

FontSpec Tokens::mono(double size) { return {"IBMPlexMono-Regular", size}; }
FontSpec Tokens::monoMedium(double size) { return {"IBMPlexMono-Medium", size}; }
FontSpec Tokens::display(double size) { return {"BricolageGrotesque-Bold", size}; }
FontSpec Tokens::displayMedium(double size) { return {"BricolageGrotesque-Medium", size}; }

FontSpec Tokens::sans(double size, FontWeight weight)
{
    switch (weight) {
    case FontWeight::semibold:
    case FontWeight::bold:
    case FontWeight::heavy:
    case FontWeight::black:
        return {"IBMPlexSans-SemiBold", size};
    case FontWeight::medium:
        return {"IBMPlexSans-Medium", size};
    case FontWeight::ultraLight:
    case FontWeight::thin:
    case FontWeight::light:
    case FontWeight::regular:
        return {"IBMPlexSans-Regular", size};
    }
    return {"IBMPlexSans-Regular", size};
}

} // namespace tolvan
