#pragma once

// The Scenes window's rules: names as typed, when saving replaces a scene,
// the one-line device summary of a row and its icon menu.

#include "TolvanAppModel/StableMenuEntry.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tolvan {

struct QuickConfig;
class TolvanConfigStore;

namespace ScenesModel {

// The twelve icons a scene can take, in menu order.
const std::vector<std::string>& iconChoices();

// `text` without surrounding spaces and tabs (line breaks stay).
std::string trimmedName(const std::string& text);

// The line the list shows while there is no scene: what goes there and how
// to add one.
std::string emptyText();

// The scene that saving `name` would replace, if any. Scene files are named
// after the scene with "/" made "-", so "a/b" and "a-b" share one file: the
// comparison is by that file name, never by the name alone. Names that make
// no file of their own never match.
std::optional<std::string> replacedScene(const std::string& name, const std::vector<QuickConfig>& scenes,
                                         const std::vector<std::string>& serviceNames,
                                         const TolvanConfigStore& store);

// The replace confirmation's title.
std::string replaceTitle(const std::string& name);

// "Plays on <output> at <n>%" and "mic <input>" joined by " · ", or the
// mix-only text for a scene saved without devices.
std::string deviceSummary(const QuickConfig& scene);

// The symbol a row shows: its icon, or the grid when it has none.
std::string shownIcon(const QuickConfig& scene);
std::vector<StableMenuEntry> iconMenuEntries(const QuickConfig& scene);
// The symbol chosen by a menu id; none for an id that is not an icon's.
std::optional<std::string> iconFromMenuId(const std::string& id);

// The rename to send, if any: not blank and not the current name.
std::optional<std::string> renameTarget(const std::string& current, const std::string& typed);

} // namespace ScenesModel
} // namespace tolvan
