#include "Support/Identifiers.hpp"

#include <algorithm>

namespace kelmar::Identifiers {

namespace {

bool isControl(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

} // namespace

std::optional<std::string> problem(std::string_view identifier, const std::string& noun)
{
    if (identifier.empty()) return "The " + noun + " is empty.";
    if (identifier.size() > maximumBytes) return "The " + noun + " is longer than 255 bytes.";
    if (std::any_of(identifier.begin(), identifier.end(), isControl)) return "The " + noun + " holds control characters.";
    return std::nullopt;
}

bool isAcceptable(std::string_view identifier)
{
    return !identifier.empty() && identifier.size() <= maximumBytes
        && std::none_of(identifier.begin(), identifier.end(), isControl);
}

} // namespace kelmar::Identifiers
