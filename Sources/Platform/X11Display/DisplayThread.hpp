#pragma once

// A connection of its own to the X server, with one thread that makes every
// Xlib call on it. Work handed to `run` executes on that thread (the caller
// waits), and every event the server sends is handed to the event handler
// there too, so nothing else needs Xlib's thread support.
//
// An X protocol error caused by the work is answered instead of ending the
// process (as Xlib's default handler would), so a key another client
// already grabbed is a plain failure.

#include <functional>
#include <memory>
#include <string>

struct _XDisplay;
union _XEvent;

namespace platform::x11 {

class DisplayThread {
public:
    using Work = std::function<void(_XDisplay* display)>;
    using EventHandler = std::function<void(_XDisplay* display, _XEvent& event)>;

    // Connects to `displayName` (empty: the DISPLAY variable) and starts the
    // thread. None when no display is named or the server cannot be reached.
    static std::unique_ptr<DisplayThread> open(const std::string& displayName = {});

    ~DisplayThread();
    DisplayThread(const DisplayThread&) = delete;
    DisplayThread& operator=(const DisplayThread&) = delete;

    // Set before the first `run` that selects events; runs on the thread.
    void setEventHandler(EventHandler handler);

    // Runs `work` on the thread, then waits for the server to have handled
    // every request it made and, called from another thread, for every event
    // the server sent until then to be handled. Answers the code of the
    // first X error the work caused, 0 when none (or when the thread has
    // stopped, -1).
    int run(const Work& work);

    // Whether the calling thread is this connection's own.
    bool isCurrent() const;

private:
    struct State;
    explicit DisplayThread(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace platform::x11
