#pragma once

// Component codes are four ASCII characters packed big-endian into 32 bits.

#include <cstdint>
#include <string>

namespace platform::plugins {

constexpr std::uint32_t fourCharCode(const char (&text)[5])
{
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24)
        | (static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16)
        | (static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8)
        | static_cast<std::uint32_t>(static_cast<unsigned char>(text[3]));
}

// 'abcd' for printable codes, otherwise the number in hexadecimal (0x…).
std::string fourCharCodeText(std::uint32_t code);

// The two component types that can sit in an effect chain.
inline constexpr std::uint32_t componentTypeEffect = fourCharCode("aufx");
inline constexpr std::uint32_t componentTypeMusicEffect = fourCharCode("aumf");

} // namespace platform::plugins
