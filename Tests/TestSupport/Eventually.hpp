#pragma once

// The one way the tests wait for what another thread or process does: poll a
// condition until it holds, against a deadline generous enough for a loaded
// two-core machine. Waiting for the event rather than for a time keeps a test
// independent of the machine's speed; the deadline only bounds a failure.

#include <chrono>
#include <thread>

// Whether `condition` holds within `seconds`. It is checked once more at the
// deadline, so a machine that woke the poll late still sees the last state.
template <class Condition>
bool eventually(Condition&& condition, double seconds = 10.0)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}
