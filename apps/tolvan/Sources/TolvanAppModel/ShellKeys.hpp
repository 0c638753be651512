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
#include <vector>

#include <Qt>

namespace tolvan {

// A key press inside the application in the platform's terms, for the
// local monitors: Escape as key code 53, the volume keys as system-defined
// events; modifiers by the one table (Ctrl is Command, Alt is Option, Meta
// is Control). None for keys no monitor looks at.
std::optional<platform::events::Event> eventFromQtKey(int key, Qt::KeyboardModifiers modifiers, bool autoRepeat);

class GlobalHotkeys {
public:
    static constexpr std::uint32_t signature = platform::hotkeys::fourCharCode("TLVN");

    static GlobalHotkeys& shared();
    explicit GlobalHotkeys(platform::hotkeys::HotKeyCenter& center = platform::hotkeys::HotKeyCenter::shared());

    void registerHotkey(std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifierMask, std::function<void()> action);

    const std::vector<platform::hotkeys::EventHotKeyRef>& refs() const { return refs_; }
    bool handlerInstalled() const { return handlerInstalled_; }

private:
    static platform::hotkeys::OSStatus handle(const platform::hotkeys::Event* event, void* userData);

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
