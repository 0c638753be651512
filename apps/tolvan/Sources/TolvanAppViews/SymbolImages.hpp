#pragma once

// Symbol images by the platform's names, drawn from a freedesktop icon theme
// in one colour, as the platform draws its monochrome symbols: the Papirus
// theme where it is installed, else the symbols the application carries
// (Adwaita's, compiled in as the theme "TolvanSymbols"), which draw every
// symbol with no icon theme installed at all.

#include <QColor>
#include <QImage>
#include <QStringList>

#include <string>

namespace tolvan {

// Points Qt at the icon themes (every $XDG_DATA_DIRS/icons and the user's
// own, then the application's) and chooses Papirus, dark or light to suit
// the palette, with the application's symbols behind it; where Papirus is
// not installed, the application's symbols alone. Call at start and when
// the palette changes.
void installSymbolThemes(bool lightPalette);
// The same with the folders of installed themes given (none: only the
// application's own symbols).
void installSymbolThemes(bool lightPalette, const QStringList& iconFolders);

// The symbol at `size` logical pixels in `tint`; a transparent image of
// that size for a symbol that is unknown or that no installed theme has.
QImage symbolImage(const std::string& symbol, int size, const QColor& tint);

// Whether an installed theme draws the symbol.
bool hasSymbol(const std::string& symbol);

} // namespace tolvan
