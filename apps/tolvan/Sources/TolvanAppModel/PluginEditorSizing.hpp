#pragma once

// How a plug-in editor window and the container of a plug-in's own view
// answer the sizes asked of them. Plug-in views report sizes of their own,
// at times tiny or zero while they are still being built: a size below
// 240 x 140 is no request at all, and neither the window nor the container
// ever gets smaller than 360 x 220 of content.

#include "TolvanAppModel/PanelGeometry.hpp"

namespace tolvan::PluginEditorSizing {

inline constexpr Size minimumContent{360, 220};
inline constexpr Size smallestRequest{240, 140};

// A content size asked for: below the smallest request `current` stands
// instead (the window's content size; for a container outside a window,
// its own size); either is raised to the minimum.
Size contentSize(Size requested, Size current);

// A frame asked of the window, whose frame is `currentFrame` in size and
// at least `minimumFrame` (the frame around the minimum content): a frame
// smaller than the minimum either way keeps the current size where that is
// larger, at the requested origin; every frame is raised to the minimum.
Rect frame(const Rect& requested, Size currentFrame, Size minimumFrame);

} // namespace tolvan::PluginEditorSizing
