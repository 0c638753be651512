#include "TolvanAppModel/ShellDefaults.hpp"

#include <QSettings>
#include <QString>
#include <QStringList>

#include <cmath>

namespace tolvan::ShellDefaults {

namespace {

QSettings settings()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, "Tolvan", "com.quorvanetlabs.tolvan");
}

double readDouble(const QSettings& s, const char* key)
{
    bool ok = false;
    const double v = s.value(key).toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0;
}

QString frameKey(const std::string& name) { return QString::fromStdString("NSWindow Frame " + name); }

} // namespace

MenuBarPanelSizing::Stored menuBarPanelSize()
{
    const auto s = settings();
    bool ok = false;
    const long long generation = s.value("tolvan.menuBarPanelSizingGeneration").toLongLong(&ok);
    return {readDouble(s, "tolvan.menuBarPanelWidth"), readDouble(s, "tolvan.menuBarPanelHeight"), ok ? generation : 0};
}

void setMenuBarPanelSize(double width, double height)
{
    auto s = settings();
    s.setValue("tolvan.menuBarPanelWidth", width);
    s.setValue("tolvan.menuBarPanelHeight", height);
}

void setMenuBarPanelSizingGeneration(long long generation)
{
    settings().setValue("tolvan.menuBarPanelSizingGeneration", generation);
}

bool setupAssistantCompleted() { return settings().value("setupAssistantCompleted.v1").toBool(); }

std::optional<std::string> appOrderMode()
{
    const auto v = settings().value("tolvan.appOrderMode");
    if (!v.isValid()) return std::nullopt;
    return v.toString().toStdString();
}

std::optional<Rect> savedFrame(const std::string& name)
{
    const auto parts = settings().value(frameKey(name)).toString().split(' ', Qt::SkipEmptyParts);
    if (parts.size() != 4) return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts[i].toDouble(&ok);
        if (!ok || !std::isfinite(v[i])) return std::nullopt;
    }
    if (v[2] <= 0 || v[3] <= 0) return std::nullopt;
    return Rect{v[0], v[1], v[2], v[3]};
}

void saveFrame(const std::string& name, const Rect& f)
{
    settings().setValue(frameKey(name), QString("%1 %2 %3 %4").arg(f.x).arg(f.y).arg(f.width).arg(f.height));
}

} // namespace tolvan::ShellDefaults
