#include "Platform/Plugins/FourCharCode.hpp"

#include <cstdio>

namespace platform::plugins {

std::string fourCharCodeText(std::uint32_t code)
{
    std::string text = "'";
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<unsigned char>((code >> shift) & 0xFF);
        if (c < 0x20 || c > 0x7E) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08X", code);
            return hex;
        }
        text += static_cast<char>(c);
    }
    return text + "'";
}

} // namespace platform::plugins
