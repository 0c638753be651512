#pragma once

// The X key symbol of each of our keys (its unshifted symbol: XK_a for
// Key::a, XK_Escape for Key::escape), and the key of a symbol.

#include "Platform/X11Display/Keys.hpp"

#include <optional>

namespace platform::x11 {

unsigned long keysymFor(keys::Key key);
// None for a symbol that is no key of ours.
std::optional<keys::Key> keyForKeysym(unsigned long keysym);

} // namespace platform::x11
