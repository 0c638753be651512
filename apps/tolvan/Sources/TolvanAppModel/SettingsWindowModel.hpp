#pragma once

// The Settings window's logic: the choice tables, the menu entries built
// from them, and what each control does to the application-owned
// preferences. Every change is written straight into the shared
// configuration file by the client's app-owned save; the service is never
// asked.

#include "TolvanAppModel/StableMenuEntry.hpp"
#include "TolvanAppModel/SwitchState.hpp"

#include "TolvanCore/MenuBarIconStyle.hpp"

#include <functional>
#include <string>
#include <vector>

namespace tolvan {

class TolvanClient;
struct TolvanConfig;

class SettingsWindowModel {
public:
    struct Accent {
        const char* name;
        const char* hex; // six hex digits, "" for the system accent
        const char* symbol;
    };
    struct IconChoice {
        const char* title;
        MenuBarIconStyle style;
    };
    struct ThemeChoice {
        const char* key;
        const char* title;
    };
    struct Shortcut {
        const char* title;
        const char* keys;
    };

    static const std::vector<Accent>& accents();
    static const std::vector<IconChoice>& iconChoices();
    static const std::vector<ThemeChoice>& themeChoices();
    static const std::vector<Shortcut>& shortcuts();

    static std::string iconStyleName(const TolvanConfig& config);
    static std::string themeName(const TolvanConfig& config);
    static std::vector<StableMenuEntry> iconMenuEntries(const TolvanConfig& config);
    static std::vector<StableMenuEntry> themeMenuEntries(const TolvanConfig& config);

    // What the "Start at login" switch shows: the registration. Only a
    // packaged copy can register or unregister, and one run from removable
    // media or a mounted image only unregister; in any other the switch is
    // disabled and says why (it never shows a stored wish as in force).
    static SwitchState startAtLoginSwitch(bool registered, bool packaged, bool mounted = false);
    static constexpr const char* startAtLoginUnavailable =
        "Only the packaged Tolvan app can start at login; this copy runs from elsewhere.";
    static constexpr const char* startAtLoginFromMount =
        "This copy runs from a mounted volume or an AppImage, which may be gone at the next login; install Tolvan's "
        "package to start it at login.";

    // How far the keyboard shortcuts reach. A copy the package manager
    // installed says how they really reach on this desktop; other copies keep
    // the words of the permission they are written for.
    enum class ShortcutReach {
        accessibilityPermission, // not an installed package
        everywhere,              // an X11 display: keys are taken from any application
        desktopShortcuts,        // the desktop's global shortcuts hold them
        confirming,              // the desktop still asks the user to confirm them
        windowsOnly,             // no system-wide keys: only Tolvan's windows see them
    };
    static std::string shortcutsNote(ShortcutReach reach);
    // The Uninstall section's caption: what its button does, or where an
    // installed package is removed.
    static const char* uninstallCaption(bool installedPackage);

    // What the Health list shows for an event of the service's `kind`
    // ("tap-failure"): words a person reads. The code itself stays in the
    // status and the support bundle; a kind without words of its own is
    // shown as its code spelt out ("new-kind" → "New kind").
    static std::string healthTitle(const std::string& kind);

    // The feedback mail's "mailto:" URL, fully encoded.
    static std::string feedbackMailURL(const std::string& address, const std::string& version,
                                       const std::string& systemVersion);

    struct Ports {
        std::function<bool(bool enabled)> setLoginItem;
        std::function<bool()> loginItemEnabled;
        std::function<bool()> packaged;
        // Run from removable media or a mounted image.
        std::function<bool()> mounted;
        // Installed by the system's package manager: no permission of
        // another platform's applies (keys need no Accessibility access).
        std::function<bool()> installedPackage;
        // Installs (true) or removes (false) the volume-key monitor.
        std::function<void(bool)> volumeKeys;
        std::function<bool()> accessibilityTrusted;
    };

    SettingsWindowModel(TolvanClient& client, Ports ports);

    // Menu selections; an id that names no choice changes and saves nothing.
    // Returns whether anything was saved.
    bool selectIcon(const std::string& id);
    bool selectTheme(const std::string& id);
    void setCompactWindow(bool on);
    void setAccent(const std::string& hex);
    void setStartAtLogin(bool on);
    SwitchState startAtLoginSwitch() const;
    void setSuperVolumeKeys(bool on);

    // Read again each time the window comes on screen.
    void refreshAccessibility();
    bool showsAccessibilityWarning() const;

private:
    void save(bool appearance);

    TolvanClient& client_;
    Ports ports_;
    bool axTrusted_ = false;
};

} // namespace tolvan
