#pragma once

// Which kind of the application's windows is on screen now, from the
// application's top-level windows (see Surfaces in the model).

#include "TolvanAppModel/TolvanClient.hpp"

namespace tolvan {

SurfaceRole currentSurfaceRole();

// Tells the client, for as long as it lives, when one of the application's
// windows becomes active or is covered or uncovered (shown, hidden,
// minimised, exposed), so a status that changed while nothing showed is
// drawn at once rather than at the next poll.
void followWindowSurfaces(TolvanClient& client);

} // namespace tolvan
