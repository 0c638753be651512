#pragma once

// The platform's symbol names the views ask for, each with the freedesktop
// icon names that draw it, best first: the Papirus theme's choice, then
// Adwaita's where it differs (the application carries Adwaita's for each
// symbol). Names read from files (group and scene icons) that are not here
// draw nothing.

#include <string>
#include <string_view>
#include <vector>

namespace tolvan {

struct SymbolEntry {
    std::string_view symbol;
    std::vector<std::string_view> iconNames;
};

// Every symbol the application draws.
const std::vector<SymbolEntry>& symbolTable();

// The icon names for a symbol; empty for a symbol not in the table.
std::vector<std::string_view> iconCandidates(std::string_view symbol);

} // namespace tolvan
