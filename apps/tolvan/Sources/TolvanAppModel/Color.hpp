#pragma once

// A colour as the views draw it: sRGB components and opacity, each 0...1.
// Plain values here; the views turn them into QColor.

#include <cstdint>

namespace tolvan {

struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double opacity = 1;

    // Components given in 255ths, as the palette lists them.
    static Color rgb255(int red, int green, int blue, double opacity = 1);
    // 0xRRGGBB; bits above 23 are ignored.
    static Color fromHex(std::uint32_t hex);

    bool operator==(const Color&) const = default;
};

} // namespace tolvan
