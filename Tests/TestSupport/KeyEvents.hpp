#pragma once

// Key presses as the event monitors receive them.

#include "Platform/Events/EventMonitors.hpp"

#include <cstdint>

inline platform::events::Event keyDown(std::uint16_t code, std::uint32_t modifiers)
{
    return platform::events::keyDownEvent(code, modifiers);
}
