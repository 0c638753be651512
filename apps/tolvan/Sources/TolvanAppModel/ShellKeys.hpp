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

// A key press inside the application as the event monitors see one: Escape
// with its modifiers (Meta is Super), the volume keys as
// media keys. None for keys no monitor looks at.
std::optional<platform::events::Event> eventFromQtKey(int key, Qt::KeyboardModifiers modifiers, bool autoRepeat);

// A key press inside the application as a hot key's combination (its key
// and modifiers; Meta is Super), so a hot key the desktop does not take for
// Tolvan still works in Tolvan's windows. None for repeats and for keys other
// than letters, digits and Escape.
std::optional<std::pair<platform::keys::Key, std::uint32_t>> hotKeyFromQtKey(int key, Qt::KeyboardModifiers modifiers,
    bool autoRepeat);

// The shell's two hot keys, each with what it does in the words the desktop
// shows when it asks the user to confirm it.
struct ShellHotKey {
    std::uint32_t id;
    platform::keys::Key key;
    std::uint32_t modifiers;
    const char* description;
};
// Ctrl-Alt-S: shows or hides the floating panel.
inline constexpr ShellHotKey showHideHotKey{1, platform::keys::Key::s, platform::hotkeys::ctrlModifier | platform::hotkeys::altModifier,
    "Show or hide the Tolvan panel"};
// Ctrl-Alt-Super-D: flips the manual duck.
inline constexpr ShellHotKey manualDuckHotKey{2, platform::keys::Key::d,
    platform::hotkeys::ctrlModifier | platform::hotkeys::altModifier | platform::hotkeys::superModifier,
    "Duck every other application, or bring them back"};
// The description of the shell's hot key of a combination; empty for one the
// shell has not.
std::string hotKeyDescription(platform::keys::Key key, std::uint32_t modifiers);

class GlobalHotkeys {
public:
    static constexpr std::uint32_t signature = platform::hotkeys::fourCharCode("TLVN");

    static GlobalHotkeys& shared();
    explicit GlobalHotkeys(platform::hotkeys::HotKeyCenter& center = platform::hotkeys::HotKeyCenter::shared());

    void registerHotkey(std::uint32_t id, platform::keys::Key key, std::uint32_t modifierMask, std::function<void()> action);

    // Each registration's token, 0 for one that failed.
    const std::vector<platform::hotkeys::HotKeyToken>& refs() const { return refs_; }
    bool handlerInstalled() const { return handlerInstalled_; }

private:
    void handle(const platform::hotkeys::HotKeyID& id);

    platform::hotkeys::HotKeyCenter& center_;
    std::vector<platform::hotkeys::HotKeyToken> refs_;
    std::map<std::uint32_t, std::function<void()>> actions_;
    bool handlerInstalled_ = false;
};

// Posts a function to the main thread's event loop (the next turn).
void postToMain(std::function<void()> work);

struct ShowHideHotkey {
    // Ctrl-Alt-S, id 1.
    static void install(std::function<void()> action, GlobalHotkeys& hotkeys = GlobalHotkeys::shared());
};

// Ctrl-Alt-Super-D, id 2: flips the manual duck through the client.
void registerManualDuckHotkey(GlobalHotkeys& hotkeys = GlobalHotkeys::shared());
void manualDuckAction();

class StageModeHotkey {
public:
    static StageModeHotkey& shared();
    explicit StageModeHotkey(platform::events::EventMonitors& monitors = platform::events::EventMonitors::shared());

    // Ctrl-Shift-Escape: key code 53 with exactly Ctrl and Shift held (and
    // Caps Lock off).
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

    // One media key event; true when it became a request.
    bool handle(const platform::events::Event& event);

    std::optional<platform::events::MonitorToken> monitor;
    std::optional<platform::events::MonitorToken> localMonitor;

private:
    platform::events::EventMonitors& monitors_;
};

} // namespace tolvan
