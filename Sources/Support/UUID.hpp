#pragma once

#include <string>

namespace kelmar::UUID {

// A random (version 4) UUID in upper-case canonical text form,
// e.g. "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
std::string make();

// Whether the text is a UUID in canonical form (either case).
bool isValid(const std::string& text);

} // namespace kelmar::UUID
