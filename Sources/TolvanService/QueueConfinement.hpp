#pragma once

// State that lives on one serial queue is touched only from that queue's
// thread. Debug builds check it at the door of every method that reads or
// writes such state; release builds pay nothing.

#include "Platform/Dispatch/SerialQueue.hpp"

#include <cassert>

namespace tolvan {

inline void assertOnQueue([[maybe_unused]] const platform::dispatch::SerialQueue& queue)
{
    assert(queue.isCurrent() && "state confined to a serial queue touched from another thread");
}

} // namespace tolvan
