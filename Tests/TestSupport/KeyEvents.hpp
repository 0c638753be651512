#pragma once

// Key presses as the event monitors receive them.

#include "Platform/Events/EventMonitors.hpp"

#include <cstdint>

inline platform::events::Event keyDown(platform::keys::Key key, std::uint32_t modifiers)
{
    return platform::events::keyDownEvent(key, modifiers);
}
