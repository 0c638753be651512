#pragma once

// Renders a window to a PNG file without a display, so a person and a test
// can look at any window.

#include <string>

class QWidget;

namespace tolvan {

// Shows `window`, lets it lay out and paint, and writes what it draws to
// `path` (on an X11 display, what the display shows of it). False when the
// image could not be written.
bool saveScreenshot(QWidget& window, const std::string& path);

} // namespace tolvan
