#pragma once

// Symbol images by the platform's names, drawn from the freedesktop icon
// theme (Papirus, Adwaita as fallback) in one colour, as the platform draws
// its monochrome symbols.

#include <QColor>
#include <QImage>

#include <string>

namespace tolvan {

// Points Qt at the icon themes (every $XDG_DATA_DIRS/icons and the user's
// own) and chooses Papirus, dark or light to suit the palette, with Adwaita
// behind it. Call at start and when the palette changes.
void installSymbolThemes(bool lightPalette);

// The symbol at `size` logical pixels in `tint`; a transparent image of
// that size for a symbol that is unknown or that no installed theme has.
QImage symbolImage(const std::string& symbol, int size, const QColor& tint);

// Whether an installed theme draws the symbol.
bool hasSymbol(const std::string& symbol);

} // namespace tolvan
