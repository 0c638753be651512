#include "TolvanAppModel/Appearance.hpp"

#include "TolvanAppModel/UserDefaults.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QString>
#include <QVariant>

namespace tolvan {

namespace {

constexpr const char* styleKey = "tolvan.interfaceStyle";
constexpr const char* portalService = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* portalInterface = "org.freedesktop.portal.Settings";

// The portal's "color-scheme": 1 prefers dark, 2 light, 0 no preference.
std::string styleFromScheme(const QVariant& value)
{
    QVariant inner = value;
    while (inner.canConvert<QDBusVariant>() && inner.userType() == qMetaTypeId<QDBusVariant>())
        inner = inner.value<QDBusVariant>().variant();
    return inner.toUInt() == 1 ? "Dark" : "";
}

} // namespace

Appearance& Appearance::shared()
{
    static Appearance* const appearance = new Appearance;
    return *appearance;
}

Appearance::Appearance()
{
    auto bus = QDBusConnection::sessionBus();
    if (bus.isConnected())
        bus.connect(portalService, portalPath, portalInterface, "SettingChanged", this,
                    SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
}

std::string Appearance::interfaceStyle() const
{
    if (auto style = UserDefaults::standard().stringForKey(styleKey)) return *style;

    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return "";
    auto call = QDBusMessage::createMethodCall(portalService, portalPath, portalInterface, "Read");
    call << QString("org.freedesktop.appearance") << QString("color-scheme");
    const QDBusMessage reply = bus.call(call, QDBus::Block, 500);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return "";
    return styleFromScheme(reply.arguments().first());
}

void Appearance::setInterfaceStyle(const std::string& style)
{
    auto& defaults = UserDefaults::standard();
    if (style.empty())
        defaults.removeObject(styleKey);
    else
        defaults.set(styleKey, style);
    defaults.synchronize();
    Q_EMIT themeChanged();
}

void Appearance::portalSettingChanged(const QString& group, const QString& key, const QDBusVariant&)
{
    if (group == "org.freedesktop.appearance" && key == "color-scheme") Q_EMIT themeChanged();
}

} // namespace tolvan
