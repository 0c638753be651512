#pragma once

// The keyboard's virtual key codes (positions on the ANSI layout, as hot
// keys and key events number them: 0 A, 1 S, 2 D, 53 Escape, ...) and the
// X keysyms of the same keys.

#include <cstdint>
#include <optional>

namespace platform::x11 {

std::optional<unsigned long> keysymForVirtualKey(std::uint16_t keyCode);
// The key's unshifted keysym; none for keys without a virtual key code here.
std::optional<std::uint16_t> virtualKeyForKeysym(unsigned long keysym);

} // namespace platform::x11
