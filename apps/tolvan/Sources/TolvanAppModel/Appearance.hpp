#pragma once

// The system's appearance setting: "Dark" when the desktop prefers dark,
// absent otherwise. It comes from the application's defaults when they hold
// "tolvan.interfaceStyle" (tests, demos), else from the desktop portal's
// colour scheme. `themeChanged` is the platform's theme-change notification.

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

    // Writes the defaults' key ("" removes it) and announces the change.
    void setInterfaceStyle(const std::string& style);

Q_SIGNALS:
    void themeChanged();

private Q_SLOTS:
    void portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    Appearance();
};

} // namespace tolvan
