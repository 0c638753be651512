#pragma once

// The type faces the tokens name by PostScript name, made into QFonts.
//
// The faces the design names (IBM Plex Sans, IBM Plex Mono, Bricolage
// Grotesque) are used when the system has them. Debian packages none of
// them, so the build compiles in faces from Debian's own font packages
// (Inter, Inter Display, JetBrains Mono) and those stand in; when even those
// are missing, DejaVu Sans and DejaVu Sans Mono do. Sizes are the design's
// points, drawn as that many logical pixels.

#include "TolvanAppModel/Tokens.hpp"

#include <QFont>
#include <QString>

namespace tolvan {

// Registers the compiled-in faces; once, after the application object
// exists. Logs once when a face has to fall back.
void registerApplicationFonts();

struct FontFace {
    QString family;
    int weight = 400; // CSS weight: 400 regular, 500 medium, 600 semibold, 700 bold
};

// The family and weight a PostScript name resolves to on this system.
FontFace resolveFace(const std::string& postScriptName);

QFont font(const FontSpec& spec);

} // namespace tolvan
