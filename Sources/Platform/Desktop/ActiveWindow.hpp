#pragma once

// The process of the X11 active window: the window the root's
// _NET_ACTIVE_WINDOW names (set by the window manager), and the process its
// _NET_WM_PID names. Followed through PropertyNotify on the root, on a
// display connection of its own.
//
// A value that cannot be used (absent, of another type or format, no window,
// a process id of 0) is logged and changes nothing: the last process found
// stays the answer.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::x11 {
class DisplayThread;
}

namespace platform::desktop {

// A window property as the server answered it.
struct WindowProperty {
    unsigned long type = 0; // the property's type atom; 0 when it is absent
    int format = 0;         // 8, 16 or 32
    std::vector<unsigned long> items;
};

// The window a root's _NET_ACTIVE_WINDOW names; nothing, and `problem` says
// why, when it names none.
std::optional<unsigned long> activeWindow(const WindowProperty& property, std::string& problem);
// The process a window's _NET_WM_PID names; nothing, and `problem` says why,
// unless one positive process id.
std::optional<std::int32_t> windowProcess(const WindowProperty& property, std::string& problem);

class ActiveWindowWatch {
public:
    // Called on the display's thread each time the active window's process
    // changes (and once for the first one found).
    using Changed = std::function<void(std::int32_t pid)>;
    using Log = std::function<void(const std::string& line)>;

    // Connects to `displayName` (empty: DISPLAY). None when no display can be
    // reached.
    static std::unique_ptr<ActiveWindowWatch> start(const std::string& displayName, Changed changed, Log log);
    ~ActiveWindowWatch();
    ActiveWindowWatch(const ActiveWindowWatch&) = delete;
    ActiveWindowWatch& operator=(const ActiveWindowWatch&) = delete;

private:
    struct State;
    ActiveWindowWatch(std::unique_ptr<x11::DisplayThread> display, std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
    std::unique_ptr<x11::DisplayThread> display_;
};

} // namespace platform::desktop
