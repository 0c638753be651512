#include "TolvanAppModel/ShellKeys.hpp"

#include "TolvanAppModel/ShellClient.hpp"

#include "Platform/X11Display/VirtualKeys.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>

namespace tolvan {

using namespace platform::hotkeys;
using namespace platform::events;
using KeyEvent = platform::events::Event;
using HotKeyEvent = platform::hotkeys::Event;

std::optional<KeyEvent> eventFromQtKey(int key, Qt::KeyboardModifiers modifiers, bool autoRepeat)
{
    switch (key) {
    case Qt::Key_VolumeUp: return mediaKeyEvent(NX_KEYTYPE_SOUND_UP, true, autoRepeat);
    case Qt::Key_VolumeDown: return mediaKeyEvent(NX_KEYTYPE_SOUND_DOWN, true, autoRepeat);
    case Qt::Key_VolumeMute: return mediaKeyEvent(NX_KEYTYPE_MUTE, true, autoRepeat);
    case Qt::Key_Escape: break;
    default: return std::nullopt;
    }
    KeyEvent e;
    e.type = NSEventTypeKeyDown;
    e.keyCode = 53;
    if (modifiers & Qt::ShiftModifier) e.modifierFlags |= NSEventModifierFlagShift;
    if (modifiers & Qt::ControlModifier) e.modifierFlags |= NSEventModifierFlagCommand;
    if (modifiers & Qt::AltModifier) e.modifierFlags |= NSEventModifierFlagOption;
    if (modifiers & Qt::MetaModifier) e.modifierFlags |= NSEventModifierFlagControl;
    if (modifiers & Qt::KeypadModifier) e.modifierFlags |= NSEventModifierFlagNumericPad;
    return e;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> hotKeyFromQtKey(int key, Qt::KeyboardModifiers modifiers,
    bool autoRepeat)
{
    if (autoRepeat) return std::nullopt;
    // Letters and digits: Qt names them by their upper-case character, the
    // keysym of the unshifted key is the lower-case one.
    unsigned long keysym = 0;
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        keysym = static_cast<unsigned long>(key - Qt::Key_A + 'a');
    else if (key >= Qt::Key_0 && key <= Qt::Key_9)
        keysym = static_cast<unsigned long>(key);
    else if (key == Qt::Key_Escape)
        keysym = 0xff1b;
    else
        return std::nullopt;
    const auto keyCode = platform::x11::virtualKeyForKeysym(keysym);
    if (!keyCode) return std::nullopt;
    std::uint32_t mask = 0;
    if (modifiers & Qt::ControlModifier) mask |= cmdKey;
    if (modifiers & Qt::AltModifier) mask |= optionKey;
    if (modifiers & Qt::MetaModifier) mask |= controlKey;
    if (modifiers & Qt::ShiftModifier) mask |= shiftKey;
    return std::pair<std::uint32_t, std::uint32_t>{*keyCode, mask};
}

std::string hotKeyDescription(std::uint32_t keyCode, std::uint32_t modifiers)
{
    for (const auto& hotKey : {showHideHotKey, manualDuckHotKey})
        if (hotKey.keyCode == keyCode && hotKey.modifiers == modifiers) return hotKey.description;
    return {};
}

void postToMain(std::function<void()> work)
{
    auto* app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

GlobalHotkeys& GlobalHotkeys::shared()
{
    static GlobalHotkeys hotkeys;
    return hotkeys;
}

GlobalHotkeys::GlobalHotkeys(HotKeyCenter& center) : center_(center) {}

void GlobalHotkeys::registerHotkey(std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifierMask,
    std::function<void()> action)
{
    actions_[id] = std::move(action);
    if (!handlerInstalled_) {
        handlerInstalled_ = true;
        center_.installApplicationEventHandler(&GlobalHotkeys::handle, {{kEventClassKeyboard, kEventHotKeyPressed}}, this);
    }
    EventHotKeyRef ref = nullptr;
    // A combination someone else holds fails silently; the others still work.
    center_.registerEventHotKey(keyCode, modifierMask, EventHotKeyID{signature, id}, &ref);
    refs_.push_back(ref);
}

Status GlobalHotkeys::handle(const HotKeyEvent* event, void* userData)
{
    if (event == nullptr || userData == nullptr) return noErr;
    auto* self = static_cast<GlobalHotkeys*>(userData);
    EventHotKeyID id{0, 0};
    if (getEventParameter(*event, kEventParamDirectObject, typeEventHotKeyID, id) != noErr) id.id = 0;
    auto it = self->actions_.find(id.id);
    if (it != self->actions_.end()) postToMain(it->second);
    return noErr;
}

void ShowHideHotkey::install(std::function<void()> action, GlobalHotkeys& hotkeys)
{
    hotkeys.registerHotkey(showHideHotKey.id, showHideHotKey.keyCode, showHideHotKey.modifiers, std::move(action));
}

void manualDuckAction()
{
    postToMain([] {
        ShellClient* client = ShellShared::client;
        if (client == nullptr) return;
        const auto status = client->shownStatus();
        const bool on = status ? status->manualDuckOn : false;
        client->send(TolvanRequest::SetManualDuck{!on});
    });
}

void registerManualDuckHotkey(GlobalHotkeys& hotkeys)
{
    hotkeys.registerHotkey(manualDuckHotKey.id, manualDuckHotKey.keyCode, manualDuckHotKey.modifiers, manualDuckAction);
}

StageModeHotkey& StageModeHotkey::shared()
{
    static StageModeHotkey hotkey;
    return hotkey;
}

StageModeHotkey::StageModeHotkey(EventMonitors& monitors) : monitors_(monitors) {}

bool StageModeHotkey::matches(const KeyEvent& event)
{
    return event.keyCode == 53 && (event.modifierFlags & ~std::uint64_t{0xFFFF}) == 0x120000;
}

void StageModeHotkey::install()
{
    const auto toggle = [] {
        postToMain([] {
            if (ShellClient* client = ShellShared::client) client->toggleBypassAll();
        });
    };
    monitor = monitors_.addGlobalMonitor(NSEventMaskKeyDown, [toggle](const KeyEvent& e) {
        if (matches(e)) toggle();
    });
    localMonitor = monitors_.addLocalMonitor(NSEventMaskKeyDown, [toggle](const KeyEvent& e) -> std::optional<KeyEvent> {
        if (!matches(e)) return e;
        toggle();
        return std::nullopt;
    });
}

SuperVolumeKeys& SuperVolumeKeys::shared()
{
    static SuperVolumeKeys keys;
    return keys;
}

SuperVolumeKeys::SuperVolumeKeys(EventMonitors& monitors) : monitors_(monitors) {}

void SuperVolumeKeys::install()
{
    if (monitor) return;
    monitor = monitors_.addGlobalMonitor(NSEventMaskSystemDefined, [this](const KeyEvent& e) { handle(e); });
    if (!monitor) return;
    localMonitor = monitors_.addLocalMonitor(NSEventMaskSystemDefined, [this](const KeyEvent& e) -> std::optional<KeyEvent> {
        // The key is used here, so it goes no further in this application.
        if (handle(e)) return std::nullopt;
        return e;
    });
}

void SuperVolumeKeys::uninstall()
{
    if (monitor) monitors_.removeMonitor(*monitor);
    if (localMonitor) monitors_.removeMonitor(*localMonitor);
    monitor.reset();
    localMonitor.reset();
}

bool SuperVolumeKeys::handle(const KeyEvent& event)
{
    if (event.type != NSEventTypeSystemDefined || event.subtype != NSEventSubtypeAuxControlButtons) return false;
    if ((event.data1 & 0xFF00) != 0x0A00) return false;
    const std::int64_t key = (event.data1 >> 16) & 0xFFFF;
    if (key != NX_KEYTYPE_SOUND_UP && key != NX_KEYTYPE_SOUND_DOWN && key != NX_KEYTYPE_MUTE) return false;
    ShellClient* client = ShellShared::client;
    if (client == nullptr) return false;
    const auto status = client->shownStatus();
    if (!status) return false;
    if (const auto device = status->device(status->defaultOutputUID); device && device->hasVolume) return false;
    if (key == NX_KEYTYPE_MUTE) {
        client->send(TolvanRequest::SetOutputMuted{!status->outputMuted});
        return true;
    }
    double volume = 0;
    if (status->outputMuted) volume = key == NX_KEYTYPE_SOUND_UP ? step : 0.0;
    else if (key == NX_KEYTYPE_SOUND_UP) volume = std::min(status->outputVolume + step, 1.0);
    else volume = std::max(status->outputVolume - step, 0.0);
    client->send(TolvanRequest::SetOutputVolume{volume});
    return true;
}

} // namespace tolvan
