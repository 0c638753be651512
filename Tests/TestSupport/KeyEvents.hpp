#pragma once

// Key presses as the event monitors receive them.

#include "Platform/Events/EventMonitors.hpp"

#include <cstdint>

inline platform::events::Event keyDown(std::uint16_t code, std::uint64_t flags)
{
    platform::events::Event e;
    e.type = platform::events::NSEventTypeKeyDown;
    e.keyCode = code;
    e.modifierFlags = flags;
    return e;
}
