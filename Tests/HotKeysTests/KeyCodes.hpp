#pragma once

// The keys the hot key tests press.

#include "Platform/X11Display/Keys.hpp"

namespace platform::hotkeys {

inline constexpr keys::Key keyS = keys::Key::s;
inline constexpr keys::Key keyD = keys::Key::d;
inline constexpr keys::Key keyQ = keys::Key::q;

} // namespace platform::hotkeys
