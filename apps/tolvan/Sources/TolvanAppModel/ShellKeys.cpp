#include "TolvanAppModel/ShellKeys.hpp"

#include "TolvanAppModel/ShellClient.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>

namespace tolvan {

using namespace platform::hotkeys;
using namespace platform::events;
using KeyEvent = platform::events::Event;

std::optional<KeyEvent> eventFromQtKey(int key, Qt::KeyboardModifiers modifiers, bool autoRepeat)
{
    switch (key) {
    case Qt::Key_VolumeUp: return mediaKeyEvent(MediaKey::volumeUp, true, autoRepeat);
    case Qt::Key_VolumeDown: return mediaKeyEvent(MediaKey::volumeDown, true, autoRepeat);
    case Qt::Key_VolumeMute: return mediaKeyEvent(MediaKey::mute, true, autoRepeat);
    case Qt::Key_Escape: break;
    default: return std::nullopt;
    }
    std::uint32_t held = 0;
    if (modifiers & Qt::ShiftModifier) held |= platform::events::shiftModifier;
    if (modifiers & Qt::ControlModifier) held |= platform::events::ctrlModifier;
    if (modifiers & Qt::AltModifier) held |= platform::events::altModifier;
    if (modifiers & Qt::MetaModifier) held |= platform::events::superModifier;
    if (modifiers & Qt::KeypadModifier) held |= platform::events::keypadModifier;
    return keyDownEvent(platform::keys::Key::escape, held);
}

std::optional<std::pair<platform::keys::Key, std::uint32_t>> hotKeyFromQtKey(int key, Qt::KeyboardModifiers modifiers,
    bool autoRepeat)
{
    using platform::keys::Key;
    if (autoRepeat) return std::nullopt;
    // Letters and digits: Qt names them by their upper-case character; Key
    // has the letters, and the digits, in a row.
    Key pressed = Key::escape;
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        pressed = static_cast<Key>(static_cast<int>(Key::a) + (key - Qt::Key_A));
    else if (key >= Qt::Key_0 && key <= Qt::Key_9)
        pressed = static_cast<Key>(static_cast<int>(Key::digit0) + (key - Qt::Key_0));
    else if (key != Qt::Key_Escape)
        return std::nullopt;
    std::uint32_t mask = 0;
    if (modifiers & Qt::ControlModifier) mask |= platform::hotkeys::ctrlModifier;
    if (modifiers & Qt::AltModifier) mask |= platform::hotkeys::altModifier;
    if (modifiers & Qt::MetaModifier) mask |= platform::hotkeys::superModifier;
    if (modifiers & Qt::ShiftModifier) mask |= platform::hotkeys::shiftModifier;
    return std::pair{pressed, mask};
}

std::string hotKeyDescription(platform::keys::Key key, std::uint32_t modifiers)
{
    for (const auto& hotKey : {showHideHotKey, manualDuckHotKey})
        if (hotKey.key == key && hotKey.modifiers == modifiers) return hotKey.description;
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

void GlobalHotkeys::registerHotkey(std::uint32_t id, platform::keys::Key key, std::uint32_t modifierMask,
    std::function<void()> action)
{
    actions_[id] = std::move(action);
    if (!handlerInstalled_) {
        handlerInstalled_ = true;
        center_.addHandler([this](const HotKeyID& pressed) { handle(pressed); });
    }
    HotKeyToken token = 0;
    // A combination someone else holds fails silently; the others still work.
    center_.registerHotKey(key, modifierMask, HotKeyID{signature, id}, &token);
    refs_.push_back(token);
}

void GlobalHotkeys::handle(const HotKeyID& id)
{
    const auto it = actions_.find(id.id);
    if (it != actions_.end()) postToMain(it->second);
}

void ShowHideHotkey::install(std::function<void()> action, GlobalHotkeys& hotkeys)
{
    hotkeys.registerHotkey(showHideHotKey.id, showHideHotKey.key, showHideHotKey.modifiers, std::move(action));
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
    hotkeys.registerHotkey(manualDuckHotKey.id, manualDuckHotKey.key, manualDuckHotKey.modifiers, manualDuckAction);
}

StageModeHotkey& StageModeHotkey::shared()
{
    static StageModeHotkey hotkey;
    return hotkey;
}

StageModeHotkey::StageModeHotkey(EventMonitors& monitors) : monitors_(monitors) {}

bool StageModeHotkey::matches(const KeyEvent& event)
{
    return event.kind == EventKind::keyDown && event.key == platform::keys::Key::escape
        && event.modifiers == (platform::events::ctrlModifier | platform::events::shiftModifier);
}

void StageModeHotkey::install()
{
    const auto toggle = [] {
        postToMain([] {
            if (ShellClient* client = ShellShared::client) client->toggleBypassAll();
        });
    };
    monitor = monitors_.addGlobalMonitor(keyDownEvents, [toggle](const KeyEvent& e) {
        if (matches(e)) toggle();
    });
    localMonitor = monitors_.addLocalMonitor(keyDownEvents, [toggle](const KeyEvent& e) -> std::optional<KeyEvent> {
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
    monitor = monitors_.addGlobalMonitor(mediaKeyEvents, [this](const KeyEvent& e) { handle(e); });
    if (!monitor) return;
    localMonitor = monitors_.addLocalMonitor(mediaKeyEvents, [this](const KeyEvent& e) -> std::optional<KeyEvent> {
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
    if (event.kind != EventKind::mediaKey || !event.down) return false;
    const MediaKey key = event.mediaKey;
    ShellClient* client = ShellShared::client;
    if (client == nullptr) return false;
    const auto status = client->shownStatus();
    if (!status) return false;
    if (const auto device = status->device(status->defaultOutputUID); device && device->hasVolume) return false;
    if (key == MediaKey::mute) {
        client->send(TolvanRequest::SetOutputMuted{!status->outputMuted});
        return true;
    }
    double volume = 0;
    if (status->outputMuted) volume = key == MediaKey::volumeUp ? step : 0.0;
    else if (key == MediaKey::volumeUp) volume = std::min(status->outputVolume + step, 1.0);
    else volume = std::max(status->outputVolume - step, 0.0);
    client->send(TolvanRequest::SetOutputVolume{volume});
    return true;
}

} // namespace tolvan
