#pragma once

// Qt menus built from the model's menu entries, one way for every view.

#include <functional>
#include <string>
#include <vector>

class QMenu;
class QString;
class QWidget;

namespace tolvan {

struct StableMenuEntry;

// Titles of menu entries come from names the user or the system chose: an
// "&" is shown, not taken as a keyboard mnemonic.
QString menuTitle(const std::string& text);

// A menu of `entries` owned by `parent`; choosing an action calls `onSelect`
// with its id.
QMenu* entriesMenu(const std::vector<StableMenuEntry>& entries, QWidget* parent,
                   std::function<void(const std::string&)> onSelect);

} // namespace tolvan
