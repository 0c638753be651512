#pragma once

// The virtual key codes of the keys the hot key tests press.

#include <cstdint>

namespace platform::hotkeys {

inline constexpr std::uint32_t keyS = 1;
inline constexpr std::uint32_t keyD = 2;
inline constexpr std::uint32_t keyQ = 12;

} // namespace platform::hotkeys
