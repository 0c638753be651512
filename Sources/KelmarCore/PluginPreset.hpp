#pragma once

// The saved state of a hosted plug-in as an effect slot carries it: a
// property-list dictionary in binary or XML form. Read here, apart from the
// plug-in host, so the engine can judge a slot's state without loading any
// plug-in.

#include "PropertyLists/PropertyListValue.hpp"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace kelmar {

namespace PluginPreset {

// The dictionary `data` holds, or why it cannot be restored.
std::variant<kelmar::PropertyListDictionary, std::string> read(const std::vector<std::uint8_t>& data);

} // namespace PluginPreset

} // namespace kelmar
