#pragma once

// Which kind of the application's windows is on screen: a mixer surface
// (the menu-bar window, the floating panel, the devices, scenes and output
// groups windows), the settings window, or nothing that matters. The client
// polls fast, slowly or holds its redraws back by it.

#include "TolvanAppModel/TolvanClient.hpp"

#include <string>
#include <vector>

namespace tolvan {

// What the rule needs to know of one top-level window.
struct SurfaceWindow {
    bool floatingPanel = false;  // the shared floating panel's window
    std::string className;       // the window class's name
    std::string identifier;      // its identifier; empty when it has none
    bool visible = true;
    bool minimized = false;
    bool exposed = true;         // not covered completely
    double height = 0;           // frame height in points
};

namespace Surfaces {
SurfaceRole role(const SurfaceWindow& window);
// Walks the windows in order: the first mixer window wins; otherwise a
// settings window; otherwise other. Hidden, minimised, covered and short
// (under 200 points) windows do not count.
SurfaceRole current(const std::vector<SurfaceWindow>& windows);
} // namespace Surfaces

} // namespace tolvan
