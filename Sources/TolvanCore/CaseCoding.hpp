#pragma once

// The JSON form of an enumeration whose cases carry values: one object with
// exactly one key, the case name, whose value is an object holding the case's
// values under their labels ("_0" for an unlabelled value, nothing for a case
// without values). Keys that name no case are ignored when reading.

#include "Support/JSONCoding.hpp"

#include <cstddef>
#include <span>
#include <string_view>

namespace tolvan::CaseCoding {

// The text of the failure when not exactly one key names a case.
inline constexpr std::string_view invalidKeyCountText = "Invalid number of keys found, expected one.";

struct FoundCase {
    std::size_t index;              // position of the case in `names`
    const kelmar::json::Json& body; // the case's value object
};

// Finds the one key of `value` that is among `names` (compared exactly).
// Throws kelmar::json::DecodingError when `value` is not an object, when not
// exactly one case key is present, or when that key's value is not an object.
FoundCase read(const kelmar::json::Json& value, std::span<const std::string_view> names, std::string_view context);

// {"<name>": body}
kelmar::json::Json write(std::string_view name, kelmar::json::Json body);

} // namespace tolvan::CaseCoding
