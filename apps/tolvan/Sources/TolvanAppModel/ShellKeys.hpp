#pragma once

// The system-wide keys of the shell: the two hot keys (show/hide the
// floating panel, the manual duck), the Stage Mode key monitors and the
// media volume keys. Actions never run inside an event callback: they are
// posted to the main thread's event loop.

#include "Platform/Events/EventMonitors.hpp"
#include "Platform/HotKeys/HotKeyCenter.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <Qt>

namespace tolvan {

// A key press inside the application in the platform's terms, for the
// local monitors: Escape as key code 53, the volume keys as system-defined
// events; modifiers by the one table (Ctrl is Command, Alt is Option, Meta
// is Control). None for keys no monitor looks at.
std::optional<platform::events::Event> eventFromQtKey(int key, Qt::KeyboardModifiers modifiers, bool autoRepeat);

// A key press inside the application as a hot key's combination (its
// virtual key code and Carbon modifier mask, by the one table), so a hot key
// the desktop does not take for Tolvan still works in Tolvan's windows. None
// for keys without a virtual key code or repeats.
std::optional<std::pair<std::uint32_t, std::uint32_t>> hotKeyFromQtKey(int key, Qt::KeyboardModifiers modifiers,
    bool autoRepeat);

// The shell's two hot keys, each with what it does in the words the desktop
// shows when it asks the user to confirm it.
struct ShellHotKey {
    std::uint32_t id;
    std::uint32_t keyCode;
    std::uint32_t modifiers;
    const char* description;
};
// Option-Command-S: shows or hides the floating panel.
inline constexpr ShellHotKey showHideHotKey{1, 1, platform::hotkeys::cmdKey | platform::hotkeys::optionKey,
    "Show or hide the Tolvan panel"};
// Control-Option-Command-D: flips the manual duck.
inline constexpr ShellHotKey manualDuckHotKey{2, 2,
    platform::hotkeys::cmdKey | platform::hotkeys::optionKey | platform::hotkeys::controlKey,
    "Duck every other application, or bring them back"};
// The description of the shell's hot key of a combination; empty for one the
// shell has not.
std::string hotKeyDescription(std::uint32_t keyCode, std::uint32_t modifiers);

class GlobalHotkeys {
public:
    static constexpr std::uint32_t signature = platform::hotkeys::fourCharCode("TLVN");

    static GlobalHotkeys& shared();
    explicit GlobalHotkeys(platform::hotkeys::HotKeyCenter& center = platform::hotkeys::HotKeyCenter::shared());

    void registerHotkey(std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifierMask, std::function<void()> action);

    const std::vector<platform::hotkeys::EventHotKeyRef>& refs() const { return refs_; }
    bool handlerInstalled() const { return handlerInstalled_; }

private:
    static platform::hotkeys::Status handle(const platform::hotkeys::Event* event, void* userData);

    platform::hotkeys::HotKeyCenter& center_;
    std::vector<platform::hotkeys::EventHotKeyRef> refs_;
    std::map<std::uint32_t, std::function<void()>> actions_;
    bool handlerInstalled_ = false;
};

// Posts a function to the main thread's event loop (the next turn).
void postToMain(std::function<void()> work);

struct ShowHideHotkey {
    // Option-Command-S, id 1.
    static void install(std::function<void()> action, GlobalHotkeys& hotkeys = GlobalHotkeys::shared());
};

// Control-Option-Command-D, id 2: flips the manual duck through the client.
void registerManualDuckHotkey(GlobalHotkeys& hotkeys = GlobalHotkeys::shared());
void manualDuckAction();

class StageModeHotkey {
public:
    static StageModeHotkey& shared();
    explicit StageModeHotkey(platform::events::EventMonitors& monitors = platform::events::EventMonitors::shared());

    // Command-Shift-Escape: key code 53 with exactly Command and Shift among
    // the device-independent flags.
    static bool matches(const platform::events::Event& event);

    void install();

    std::optional<platform::events::MonitorToken> monitor;
    std::optional<platform::events::MonitorToken> localMonitor;

private:
    platform::events::EventMonitors& monitors_;
};

class SuperVolumeKeys {
public:
    static constexpr double step = 0.0625;

    static SuperVolumeKeys& shared();
    explicit SuperVolumeKeys(platform::events::EventMonitors& monitors = platform::events::EventMonitors::shared());

    // Adds the global monitor and, so the keys also work while Tolvan itself
    // is frontmost, a local one beside it.
    void install();
    void uninstall();
    bool installed() const { return monitor.has_value(); }

    // One system-defined event; true when it became a request.
    bool handle(const platform::events::Event& event);

    std::optional<platform::events::MonitorToken> monitor;
    std::optional<platform::events::MonitorToken> localMonitor;

private:
    platform::events::EventMonitors& monitors_;
};

} // namespace tolvan
