#pragma once

// The visual vocabulary every view shares: a dark and a light palette,
// five spacing steps and the type faces, named by their PostScript names.
// `Tokens::light` picks the palette; only the client's theme switch writes
// it, and the views read the tokens again when the client announces it.

#include "TolvanAppModel/Color.hpp"

#include <optional>
#include <string>

namespace tolvan {

enum class FontWeight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };

// A face asked for by its PostScript name at a size in points; the views
// resolve it to a family and weight.
struct FontSpec {
    std::string postScriptName;
    double size = 0;
    bool operator==(const FontSpec&) const = default;
};

struct Tokens {
    static inline bool light = false;
    // The accent the person chose in Settings; none for the system's. Only
    // the client writes it, with the palette.
    static inline std::optional<Color> accent;

    // Surfaces and lines
    static Color bg();
    static Color desk();
    static Color panel();
    static Color panelEdge();
    static Color node();
    static Color nodeEdge();
    static Color groove();
    static Color wireIdle();
    static Color hover();
    static Color hi();
    static Color rim();

    // Text
    static Color textPrimary();
    static Color textSecondary();
    static Color textTertiary();
    static Color text() { return textPrimary(); }
    static Color dim() { return textSecondary(); }
    static Color faint() { return textTertiary(); }

    // Signals, meters and tiles (one value in both palettes)
    static Color signal();
    // What the controls are tinted with (switches, default buttons, sliders,
    // focus): the chosen accent, else `signal`.
    static Color tint() { return accent.value_or(signal()); }
    // The tint as a soft fill under a lit control.
    static Color tintSoft()
    {
        if (!accent) return signalSoft();
        Color soft = *accent;
        soft.opacity = signalSoft().opacity;
        return soft;
    }
    static Color signalSoft();
    // `colour` as text on `background`: itself when it stands out at least
    // 4.5:1 (the contrast body text needs), else the same hue moved towards
    // black (on a light background) or white until it does. The signal
    // amber and the meter green are too pale to read on the light palette.
    static Color readableOn(Color colour, Color background);
    // `colour` as text on the window background.
    static Color readable(Color colour) { return readableOn(colour, bg()); }
    // Text on a filled control (a default button in the tint): near-black
    // or white, whichever stands out more.
    static Color textOn(Color fill);
    // The contrast ratio of two opaque colours, 1 to 21.
    static double contrast(Color a, Color b);
    static Color meterAmber();
    static Color meterGreen();
    static Color level();
    static Color health();
    static Color meterRed();
    static Color tileMusic();
    static Color tileCall();
    static Color tileBrowser();
    static Color tileGame();
    static Color tileInput();
    static Color bgLight();
    static Color panelLight();
    static Color textLight();

    // Spacing in points
    static constexpr double s1 = 4;
    static constexpr double s2 = 8;
    static constexpr double s3 = 12;
    static constexpr double s4 = 16;
    static constexpr double s5 = 24;

    // Fonts
    static FontSpec mono(double size);
    static FontSpec monoMedium(double size);
    static FontSpec sans(double size, FontWeight weight = FontWeight::regular);
    static FontSpec display(double size);
    static FontSpec displayMedium(double size);
};

} // namespace tolvan
