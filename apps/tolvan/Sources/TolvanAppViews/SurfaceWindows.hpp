#pragma once

// Which kind of the application's windows is on screen now, from the
// application's top-level windows (see Surfaces in the model).

#include "TolvanAppModel/TolvanClient.hpp"

namespace tolvan {

SurfaceRole currentSurfaceRole();

} // namespace tolvan
