#pragma once

// Work the code under test hands to its background queue, held until the
// test runs it, so that every order of that work and the test's own steps
// can be staged.

#include <functional>
#include <utility>
#include <vector>

using HeldWork = std::vector<std::function<void()>>;

// What the code under test is given as its background queue: it puts the
// work in `held`.
inline std::function<void(std::function<void()>)> holdingIn(HeldWork& held)
{
    return [&held](std::function<void()> work) { held.push_back(std::move(work)); };
}

// Runs the work held now; what that work hands on is held for the next run.
inline void runHeld(HeldWork& held)
{
    auto work = std::move(held);
    held.clear();
    for (auto& w : work) w();
}
