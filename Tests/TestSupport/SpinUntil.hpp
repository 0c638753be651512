#pragma once

// Waiting in a Qt test program: what other threads post to the main thread
// (replies, queued calls), timers and window events arrive only while the
// event loop turns, so the loop is turned between the checks of
// `eventually`, on its deadline rules.

#include "TestSupport/Eventually.hpp"

#include <QCoreApplication>
#include <QEventLoop>

#include <functional>

// Whether `done` holds, the event loop turning, within `seconds`.
inline bool spinUntil(const std::function<bool()>& done, double seconds = 10.0)
{
    return eventually([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }, seconds);
}

// Turns the event loop for a while, for "nothing else happens" checks.
inline void spinFor(double seconds)
{
    spinUntil([] { return false; }, seconds);
}
