#pragma once

// Hot keys on an X11 display: each registered combination is grabbed on the
// root window (with every Caps Lock and Num Lock state, so a lit lock key
// does not hide the press), and its presses reach the hot-key center's
// `press`, the path scripted presses take. A combination another client
// has grabbed fails to register; held keys press once, not once per repeat.

#include "Platform/HotKeys/HotKeyCenter.hpp"

#include <functional>
#include <memory>
#include <string>

namespace platform::x11 {
class DisplayThread;
}

namespace platform::hotkeys {

class X11HotKeys : public HotKeyBackend {
public:
    // Where presses are handed to the center (the application's main
    // thread); unset: on the connection's own thread.
    using Post = std::function<void(std::function<void()>)>;

    // None when the display (empty: DISPLAY) cannot be reached.
    static std::shared_ptr<X11HotKeys> connect(HotKeyCenter& center, Post post = {}, const std::string& displayName = {});
    ~X11HotKeys() override;

    Registration grab(keys::Key key, std::uint32_t modifiers) override;
    void release(keys::Key key, std::uint32_t modifiers) override;

    struct State;

private:
    X11HotKeys(HotKeyCenter& center, Post post, std::unique_ptr<x11::DisplayThread> display);

    std::shared_ptr<State> state_;
    std::unique_ptr<x11::DisplayThread> display_;
};

// Installs the X11 backend on the center when the display is X11 (DISPLAY
// names a server that answers); otherwise the center stays scripted.
// Answers whether the X11 backend was installed.
bool useSystemHotKeys(HotKeyCenter& center, X11HotKeys::Post post);

} // namespace platform::hotkeys
