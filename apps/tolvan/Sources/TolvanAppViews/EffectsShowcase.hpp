#pragma once

// The effects views as windows of their own, for `Tolvan --show <name>`:
// the strip of the demo's music player with a chain of effects, each
// built-in editor, the plug-in browser and the plug-in editor windows.
// The strips edit a chain of their own; nothing reaches the service.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace tolvan {

std::vector<std::pair<std::string, std::function<std::unique_ptr<QWidget>()>>> effectsShowableWindows();

} // namespace tolvan
