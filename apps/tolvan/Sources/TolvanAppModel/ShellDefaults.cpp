#include "TolvanAppModel/ShellDefaults.hpp"

#include "TolvanAppModel/UserDefaults.hpp"

#include <QString>
#include <QStringList>

#include <cmath>

namespace tolvan::ShellDefaults {

namespace {

UserDefaults& defaults() { return UserDefaults::standard(); }

std::string frameKey(const std::string& name) { return "tolvan.windowFrame." + name; }

double finiteOrZero(double value) { return std::isfinite(value) ? value : 0; }

} // namespace

MenuBarPanelSizing::Stored menuBarPanelSize()
{
    auto& d = defaults();
    return {finiteOrZero(d.doubleForKey("tolvan.menuBarPanelWidth")), finiteOrZero(d.doubleForKey("tolvan.menuBarPanelHeight")),
        d.integerForKey("tolvan.menuBarPanelSizingGeneration")};
}

void setMenuBarPanelSize(double width, double height)
{
    defaults().set("tolvan.menuBarPanelWidth", width);
    defaults().set("tolvan.menuBarPanelHeight", height);
}

void setMenuBarPanelSizingGeneration(long long generation)
{
    defaults().set("tolvan.menuBarPanelSizingGeneration", std::int64_t{generation});
}

bool setupAssistantCompleted() { return defaults().boolForKey("setupAssistantCompleted.v1"); }

std::optional<std::string> appOrderMode() { return defaults().stringForKey("tolvan.appOrderMode"); }

std::optional<Rect> savedFrame(const std::string& name)
{
    const auto text = defaults().stringForKey(frameKey(name));
    if (!text) return std::nullopt;
    const auto parts = QString::fromStdString(*text).split(' ', Qt::SkipEmptyParts);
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
    defaults().set(frameKey(name), QString("%1 %2 %3 %4").arg(f.x).arg(f.y).arg(f.width).arg(f.height).toStdString());
}

} // namespace tolvan::ShellDefaults
