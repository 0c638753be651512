#pragma once

// Global monitoring on an X11 display: every key press anywhere is observed
// through the input extension's raw events, which see keys without taking
// them from the application they are meant for. Presses of the keys that
// Key names become key-down events (with the modifiers of the
// modifier keys held and of Caps Lock), and the volume up, volume down and
// mute keys become media key events, down and up. They go to the monitors'
// `deliverGlobal` unless this process's own window has the focus: the local
// monitors see those keys already.

#include "Platform/Events/EventMonitors.hpp"

#include <functional>
#include <memory>
#include <string>

namespace platform::x11 {
class DisplayThread;
}

namespace platform::events {

class X11KeyObserver {
public:
    // Where events are handed to the monitors (the application's main
    // thread); unset: on the connection's own thread.
    using Post = std::function<void(std::function<void()>)>;

    // None when the display (empty: DISPLAY) cannot be reached or has no
    // raw key events.
    static std::unique_ptr<X11KeyObserver> connect(EventMonitors& monitors, Post post = {},
                                                   const std::string& displayName = {});
    ~X11KeyObserver();
    X11KeyObserver(const X11KeyObserver&) = delete;
    // Returns once every key the server reported until now is handled.
    void settle();
    X11KeyObserver& operator=(const X11KeyObserver&) = delete;

    struct State;

private:
    X11KeyObserver(std::shared_ptr<State> state, std::unique_ptr<x11::DisplayThread> display);

    std::shared_ptr<State> state_;
    std::unique_ptr<x11::DisplayThread> display_;
};

// Global monitoring from the X11 display when there is one (DISPLAY names a
// server that answers); otherwise global events stay scripted. None then.
std::unique_ptr<X11KeyObserver> observeSystemKeys(EventMonitors& monitors, X11KeyObserver::Post post);

} // namespace platform::events
