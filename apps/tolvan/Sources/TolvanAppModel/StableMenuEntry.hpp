#pragma once

// One entry of a menu popped from a button: an action with its id, a
// separator or a disabled heading. Menus compare their entries to decide
// whether the shown menu must be rebuilt.

#include <string>

namespace tolvan {

struct StableMenuEntry {
    enum class Kind { action, separator, heading };

    std::string id;
    std::string title;
    Kind kind = Kind::action;
    bool selected = false;
    bool enabled = true;

    bool operator==(const StableMenuEntry&) const = default;
};

} // namespace tolvan
