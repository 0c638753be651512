#pragma once

// The system's appearance setting, as the platform's "AppleInterfaceStyle"
// default: "Dark" when the desktop prefers dark, absent otherwise. It comes
// from our stand-in of the global defaults when that holds the key (tests,
// demos), else from the desktop portal's colour scheme. `themeChanged` is
// the platform's theme-change notification.

#include <QObject>

#include <string>

class QDBusVariant;
class QString;

namespace tolvan {

class Appearance : public QObject {
    Q_OBJECT
public:
    static Appearance& shared();

    // "" when nothing says dark or light.
    std::string interfaceStyle() const;

    // The stand-in global defaults file (INI), where "AppleInterfaceStyle"
    // may be set by hand.
    static std::string globalDefaultsFile();
    // Writes the stand-in key ("" removes it) and announces the change.
    void setInterfaceStyle(const std::string& style);

Q_SIGNALS:
    void themeChanged();

private Q_SLOTS:
    void portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    Appearance();
};

} // namespace tolvan
