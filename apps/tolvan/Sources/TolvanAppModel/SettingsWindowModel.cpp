#include "TolvanAppModel/SettingsWindowModel.hpp"

#include "TolvanAppModel/LoginItem.hpp"
#include "TolvanAppModel/TolvanClient.hpp"
#include "TolvanAppModel/TolvanUninstaller.hpp"

#include "TolvanCore/TolvanConfig.hpp"

#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <map>

namespace tolvan {

const std::vector<SettingsWindowModel::Accent>& SettingsWindowModel::accents()
{
    static const std::vector<Accent> table{
        {"System", "", "circle.lefthalf.filled"},
        {"Studio Amber", "F2A93B", "waveform"},
        {"Stage Blue", "4F8EF7", "music.note"},
        {"Signal Green", "5BD98A", "speaker.wave.2.fill"},
        {"Live Coral", "F0564A", "record.circle"},
        {"Creative Violet", "B07CF7", "sparkles"},
    };
    return table;
}

const std::vector<SettingsWindowModel::IconChoice>& SettingsWindowModel::iconChoices()
{
    static const std::vector<IconChoice> table{
        {"System speaker", MenuBarIconStyle::systemSpeaker},
        {"Tolvan icon", MenuBarIconStyle::tolvanIcon},
        {"Match output device", MenuBarIconStyle::matchOutputDevice},
    };
    return table;
}

const std::vector<SettingsWindowModel::ThemeChoice>& SettingsWindowModel::themeChoices()
{
    static const std::vector<ThemeChoice> table{
        {"system", "Match system"},
        {"dark", "Dark"},
        {"light", "Light"},
    };
    return table;
}

const std::vector<SettingsWindowModel::Shortcut>& SettingsWindowModel::shortcuts()
{
    static const std::vector<Shortcut> table{
        {"Show or hide Tolvan", "Ctrl+Alt+S"},
        {"Duck everything so you can talk", "Ctrl+Alt+Super+D"},
        {"Bypass All on or off", "Ctrl+Shift+Esc"},
        {"Full screen", "Ctrl+Super+F"},
    };
    return table;
}

std::string SettingsWindowModel::iconStyleName(const TolvanConfig& config)
{
    for (const auto& choice : iconChoices())
        if (choice.style == config.ui.iconStyle) return choice.title;
    return "System speaker";
}

std::string SettingsWindowModel::themeName(const TolvanConfig& config)
{
    for (const auto& choice : themeChoices())
        if (config.ui.theme == choice.key) return choice.title;
    return "Match system";
}

std::vector<StableMenuEntry> SettingsWindowModel::iconMenuEntries(const TolvanConfig& config)
{
    std::vector<StableMenuEntry> entries;
    for (const auto& choice : iconChoices())
        entries.push_back({"icon:" + std::string(rawValue(choice.style)), choice.title, StableMenuEntry::Kind::action,
                           choice.style == config.ui.iconStyle, true});
    return entries;
}

std::vector<StableMenuEntry> SettingsWindowModel::themeMenuEntries(const TolvanConfig& config)
{
    std::vector<StableMenuEntry> entries;
    for (const auto& choice : themeChoices())
        entries.push_back({"theme:" + std::string(choice.key), choice.title, StableMenuEntry::Kind::action,
                           config.ui.theme == choice.key, true});
    return entries;
}

SwitchState SettingsWindowModel::startAtLoginSwitch(bool registered, bool packaged, bool mounted)
{
    // A mounted copy that is registered (by an earlier copy) may still turn
    // it off.
    if (!packaged || (mounted && !registered)) {
        SwitchState state = SwitchState::unavailable(packaged ? startAtLoginFromMount : startAtLoginUnavailable);
        state.on = registered;
        return state;
    }
    return {registered, true, std::nullopt};
}

std::string SettingsWindowModel::feedbackMailURL(const std::string& address, const std::string& version,
                                                 const std::string& systemVersion)
{
    QUrl url;
    url.setScheme("mailto");
    url.setPath(QString::fromStdString(address));
    QUrlQuery query;
    query.addQueryItem("subject", QString::fromStdString("Tolvan " + version + " beta feedback"));
    query.addQueryItem("body", QString::fromStdString("What I was doing:\n\nWhat I expected:\n\nWhat happened:\n\n(Tolvan " +
                                                      version + ", " + systemVersion + ")"));
    url.setQuery(query);
    if (!url.isValid()) return {};
    return url.toString(QUrl::FullyEncoded).toStdString();
}

SettingsWindowModel::SettingsWindowModel(TolvanClient& client, Ports ports)
    : client_(client), ports_(std::move(ports))
{
    refreshAccessibility();
}

void SettingsWindowModel::save(bool appearance)
{
    client_.saveAppOwnedSettings();
    if (appearance) client_.applyTheme();
    Q_EMIT client_.changed();
}

bool SettingsWindowModel::selectIcon(const std::string& id)
{
    if (id.rfind("icon:", 0) != 0) return false;
    const auto style = menuBarIconStyleFromRawValue(std::string_view(id).substr(5));
    if (!style) return false;
    client_.mutableLocalConfig().ui.iconStyle = *style;
    save(true);
    return true;
}

bool SettingsWindowModel::selectTheme(const std::string& id)
{
    if (id.rfind("theme:", 0) != 0) return false;
    client_.mutableLocalConfig().ui.theme = id.substr(6);
    save(true);
    return true;
}

void SettingsWindowModel::setCompactWindow(bool on)
{
    client_.mutableLocalConfig().ui.compactWindow = on;
    save(true);
}

void SettingsWindowModel::setAccent(const std::string& hex)
{
    client_.mutableLocalConfig().ui.accentHex = hex;
    save(true);
}

void SettingsWindowModel::setStartAtLogin(bool on)
{
    if (ports_.setLoginItem && ports_.setLoginItem(on)) {
        client_.mutableLocalConfig().startAtLogin = on;
        save(false);
    } else {
        const bool mounted = ports_.mounted && ports_.mounted();
        client_.reportControlMessage(mounted ? LoginItem::mountedCopyMessage : LoginItem::changeFailedMessage);
    }
    Q_EMIT client_.changed();
}

SwitchState SettingsWindowModel::startAtLoginSwitch() const
{
    const bool registered = ports_.loginItemEnabled && ports_.loginItemEnabled();
    const bool packaged = ports_.packaged && ports_.packaged();
    const bool mounted = ports_.mounted && ports_.mounted();
    return startAtLoginSwitch(registered, packaged, mounted);
}

void SettingsWindowModel::setSuperVolumeKeys(bool on)
{
    client_.mutableLocalConfig().superVolumeKeys = on;
    if (ports_.volumeKeys) ports_.volumeKeys(on);
    client_.saveAppOwnedSettings();
    refreshAccessibility();
    Q_EMIT client_.changed();
}

void SettingsWindowModel::refreshAccessibility()
{
    axTrusted_ = ports_.accessibilityTrusted && ports_.accessibilityTrusted();
}

bool SettingsWindowModel::showsAccessibilityWarning() const
{
    // An installed package's keys are not Accessibility's to grant.
    if (ports_.installedPackage && ports_.installedPackage()) return false;
    return client_.localConfig().superVolumeKeys && !axTrusted_;
}

std::string SettingsWindowModel::healthTitle(const std::string& kind)
{
    static const std::map<std::string, std::string> titles{
        {"tap-failure", "Couldn't take over an app's audio"},
        {"tap-recovered", "An app's audio is under control again"},
        {"tap-released", "An app's audio was handed back"},
        {"auto-revert", "An app went back to direct audio"},
        {"au-crash", "A plug-in stopped working"},
        {"shutdown", "The audio service stopped"},
        {"stage-mode", "Bypass All changed"},
        {"lane-protect", "An app was kept off a locked output"},
    };
    if (const auto it = titles.find(kind); it != titles.end()) return it->second;
    std::string spelt = kind;
    std::replace(spelt.begin(), spelt.end(), '-', ' ');
    std::replace(spelt.begin(), spelt.end(), '_', ' ');
    if (!spelt.empty() && spelt[0] >= 'a' && spelt[0] <= 'z') spelt[0] = char(spelt[0] - 'a' + 'A');
    return spelt;
}

std::string SettingsWindowModel::shortcutsNote(ShortcutReach reach)
{
    switch (reach) {
    case ShortcutReach::accessibilityPermission:
        return "Bypass All reaches Tolvan from other apps only where the desktop gives it the keys; the setup "
               "assistant says how far keys reach here.";
    case ShortcutReach::everywhere: return "On this X11 display the shortcuts work from any application.";
    case ShortcutReach::desktopShortcuts:
        return "Show or hide and the manual duck work from any application as the desktop's global shortcuts (change "
               "their keys in its settings); the others work while a Tolvan window has the focus.";
    case ShortcutReach::confirming:
        return "The desktop asks you to confirm Tolvan's global shortcuts; until you do, the shortcuts work while a "
               "Tolvan window has the focus.";
    case ShortcutReach::windowsOnly:
        return "This desktop gives Tolvan no system-wide keys: the shortcuts work while a Tolvan window has the "
               "focus.";
    }
    return {};
}

const char* SettingsWindowModel::uninstallCaption(bool installedPackage)
{
    if (installedPackage) return TolvanUninstaller::packageManagedMessage;
    return "Removes Tolvan's app, local service, login item, and (if you choose) its settings. Everything else on your "
           "computer is left untouched.";
}

} // namespace tolvan
