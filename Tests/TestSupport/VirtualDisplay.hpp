#pragma once

// An X server of the test's own (Xvfb on a display number it picks itself)
// with a connection to it that types keys through the XTest extension, so
// the X11 key backends can be driven like a person at a keyboard.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

class VirtualDisplay {
public:
    // None when Xvfb is not installed or its display does not come up.
    static std::unique_ptr<VirtualDisplay> start(const std::string& screen = "320x240x24")
    {
        const std::string server = findXvfb();
        if (server.empty()) return nullptr;
        int ready[2];
        if (::pipe(ready) != 0) return nullptr;
        const std::string fd = std::to_string(ready[1]);
        std::vector<std::string> args{server, "-displayfd", fd, "-nolisten", "tcp", "-screen", "0", screen};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, ready[0]);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, server.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        if (spawned != 0) {
            ::close(ready[0]);
            return nullptr;
        }
        auto display = std::unique_ptr<VirtualDisplay>(new VirtualDisplay(pid));
        // The server writes its display number once it accepts connections.
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (number.empty() || number.back() != '\n') {
            pollfd fds{ready[0], POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || ::poll(&fds, 1, static_cast<int>(left.count())) <= 0) break;
            char byte;
            if (::read(ready[0], &byte, 1) != 1) break;
            number.push_back(byte);
        }
        ::close(ready[0]);
        if (number.empty() || number.back() != '\n') return nullptr;
        number.pop_back();
        display->name_ = ":" + number;
        display->display_ = XOpenDisplay(display->name_.c_str());
        int event = 0, error = 0, major = 0, minor = 0;
        if (display->display_ == nullptr || !XTestQueryExtension(display->display_, &event, &error, &major, &minor))
            return nullptr;
        return display;
    }

    ~VirtualDisplay()
    {
        if (display_ != nullptr) XCloseDisplay(display_);
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    const std::string& name() const { return name_; }
    // The test's own connection.
    Display* display() const { return display_; }

    // The windows right below `window`, bottom first.
    std::vector<Window> children(Window window) const
    {
        Window root = 0, parent = 0;
        Window* list = nullptr;
        unsigned count = 0;
        std::vector<Window> out;
        if (XQueryTree(display_, window, &root, &parent, &list, &count) != 0 && list != nullptr) {
            out.assign(list, list + count);
            XFree(list);
        }
        return out;
    }

    // The window's name; empty when it has none.
    std::string windowName(Window window) const
    {
        char* name = nullptr;
        if (XFetchName(display_, window, &name) == 0 || name == nullptr) return {};
        std::string out = name;
        XFree(name);
        return out;
    }

    // The key's keycode; a key the keymap lacks is bound to a free keycode.
    KeyCode keycode(KeySym keysym)
    {
        if (const KeyCode code = XKeysymToKeycode(display_, keysym); code != 0) return code;
        int low = 0, high = 0;
        XDisplayKeycodes(display_, &low, &high);
        for (int code = high; code >= low; --code) {
            int perCode = 0;
            KeySym* syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(code), 1, &perCode);
            const bool free = syms == nullptr || perCode == 0 || syms[0] == NoSymbol;
            if (syms != nullptr) XFree(syms);
            if (!free) continue;
            XChangeKeyboardMapping(display_, code, 1, &keysym, 1);
            XSync(display_, False);
            return static_cast<KeyCode>(code);
        }
        return 0;
    }

    // Presses the keys in order, then lets them go in reverse order.
    void chord(const std::vector<KeySym>& keys)
    {
        std::vector<KeyCode> codes;
        for (const KeySym key : keys) codes.push_back(keycode(key));
        for (const KeyCode code : codes) XTestFakeKeyEvent(display_, code, True, CurrentTime);
        for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(display_, *it, False, CurrentTime);
        XSync(display_, False);
    }

    // The chord typed with each lock key toggled on before and off after.
    void chordWithLocks(const std::vector<KeySym>& locks, const std::vector<KeySym>& keys)
    {
        for (const KeySym lock : locks) chord({lock});
        chord(keys);
        for (const KeySym lock : locks) chord({lock});
    }

private:
    explicit VirtualDisplay(pid_t pid) : pid_(pid) {}

    static std::string findXvfb()
    {
        const char* path = std::getenv("PATH");
        std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / "Xvfb";
            if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        return {};
    }

    pid_t pid_;
    std::string name_;
    Display* display_ = nullptr;
};

// DISPLAY as the test sets it, put back as it was when the scope ends.
class DisplayVariable {
public:
    DisplayVariable()
    {
        if (const char* saved = std::getenv("DISPLAY")) before_ = saved;
    }
    ~DisplayVariable() { set(before_); }
    DisplayVariable(const DisplayVariable&) = delete;
    DisplayVariable& operator=(const DisplayVariable&) = delete;

    // None unsets it.
    static void set(const std::optional<std::string>& display)
    {
        if (display)
            ::setenv("DISPLAY", display->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
    }

private:
    std::optional<std::string> before_;
};
