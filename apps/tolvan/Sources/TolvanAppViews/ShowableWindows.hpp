#pragma once

// The windows a person or a test can ask for by name on the command line
// (`Tolvan --show <name>`), each built the way the running application
// builds it.

#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace tolvan {

// Every name `makeShowableWindow` knows, in a stable order: each in the
// words its window carries.
std::vector<std::string> showableWindowNames();

// A new top-level window for `name` (a listed name, or an older name of one
// of them); null for a name it does not know.
std::unique_ptr<QWidget> makeShowableWindow(const std::string& name);

// The names the running application opens on `--show`, in the same order: a
// part of `showableWindowNames`, the rest being pictures only.
std::vector<std::string> runningWindowNames();

// Whether the running application opens `name` (or an older name of it).
bool opensInRunningApplication(const std::string& name);

// Opens `name` in the running application as its panel and keys open it;
// false, opening nothing, for a name it does not open.
bool showInRunningApplication(const std::string& name);

} // namespace tolvan
