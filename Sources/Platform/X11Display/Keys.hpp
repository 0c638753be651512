#pragma once

// The keys that hot keys and key monitors name: the letters, the digits and
// the punctuation of the main block, and Return, Tab, Space and Escape. A
// key is the key itself, whatever layout types on it; KeySymbols turns it
// into the X key symbol of the same key and back.

#include <cstdint>

namespace platform::keys {

enum class Key : std::uint8_t {
    a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s, t, u, v, w, x, y, z,
    digit0, digit1, digit2, digit3, digit4, digit5, digit6, digit7, digit8, digit9,
    minus, equal, bracketLeft, bracketRight, backslash, semicolon, apostrophe, grave, comma, period, slash,
    returnKey, tab, space, escape,
};

} // namespace platform::keys
