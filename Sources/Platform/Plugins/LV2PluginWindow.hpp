#pragma once

// An LV2 plug-in's own window (its X11 UI), embedded in a window of the
// host through the UI's parent feature.
//
// The UI runs in the host's process, apart from the plug-in instance that
// renders (in a tap worker), so it gets no access to an instance: a UI that
// requires instance or data access, or any other feature the host does not
// give (it gives URID map and unmap, parent, resize, the idle interface,
// options and log), is refused, saying which feature it needs. Its control
// port writes are parameter edits; parameter values reach it as port
// events.
//
// The UI's library is loaded when the window first opens and is never
// unloaded: UI libraries commonly leave threads, atexit handlers or X
// resources behind that would run into unmapped code.

#include "Platform/Plugins/PluginView.hpp"

#include <memory>
#include <string>
#include <string_view>

typedef struct LilvPluginImpl LilvPlugin; // as lilv names it

namespace platform::plugins::lv2 {

struct World;

// The window of `plugin`: its first X11 UI the host can show, or, when it
// has none, a window whose `open` says why. None for a plug-in without any
// UI. Called with the world's lock held.
std::shared_ptr<PluginWindow> makePluginWindow(
    const std::shared_ptr<World>& world, const LilvPlugin* plugin, std::shared_ptr<AUParameterTree> parameters);

// The text of a plug-in window refused for a feature the host does not give.
std::string missingWindowFeatureText(std::string_view featureURI);

} // namespace platform::plugins::lv2
