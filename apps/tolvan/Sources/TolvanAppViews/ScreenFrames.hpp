#pragma once

// Between Qt's window coordinates (top-left origin, y downwards) and the
// geometry rules' (bottom-left origin, y upwards): both are flipped about
// the bottom of the screens' union, which keeps containment and overlap.

#include "TolvanAppModel/PanelGeometry.hpp"

#include <QRect>

#include <optional>
#include <vector>

class QWidget;

namespace tolvan::ScreenFrames {

Rect toModel(const QRect& rect);
QRect toQt(const Rect& rect);
std::vector<Rect> visibleFrames();
std::optional<Rect> mainVisibleFrame();
// The visible frame of the screen a window is on (the main one otherwise).
std::optional<Rect> visibleFrameOf(const QWidget& window);

} // namespace tolvan::ScreenFrames
