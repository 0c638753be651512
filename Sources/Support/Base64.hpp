#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelmar::Base64 {

// Standard alphabet, "=" padding, no line breaks.
std::string encode(std::span<const std::uint8_t> bytes);
inline std::string encode(std::string_view text)
{
    return encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Strict: the length is a multiple of four, every character is in the
// alphabet, padding appears only at the end. Anything else gives nothing.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

} // namespace kelmar::Base64
