#pragma once

// What the parts of the applications section that redraw on their own
// (AppsSectionStrips, AppsSectionMainCard, AppsSectionDiscovery) share.

#include "TolvanAppViews/WindowKit.hpp"

#include <string>

namespace tolvan::appsection {

// Leads each part's signature, so a change of palette redraws the part.
inline std::string lightMark() { return kit::paletteMark(); }

} // namespace tolvan::appsection
