#include "TolvanAppModel/AudioUnitBrowserModel.hpp"

#include <QList>
#include <QString>

#include <algorithm>

namespace tolvan {

namespace {

bool contains(const std::string& text, const QString& search)
{
    return QString::fromStdString(text).contains(search, Qt::CaseInsensitive);
}

std::u32string normalized(const std::string& text)
{
    const auto points = QString::fromStdString(text).normalized(QString::NormalizationForm_C).toUcs4();
    return std::u32string(points.begin(), points.end());
}

} // namespace

std::vector<AudioUnitBrowserModel::Group> AudioUnitBrowserModel::groups(
    const std::vector<AudioUnitInfo>& units, const std::string& search)
{
    const QString needle = QString::fromStdString(search);
    std::vector<Group> result;
    for (const auto& unit : units) {
        if (!search.empty() && !contains(unit.key.name, needle) && !contains(unit.key.manufacturerName, needle))
            continue;
        auto group = std::find_if(
            result.begin(), result.end(), [&](const Group& g) { return g.maker == unit.key.manufacturerName; });
        if (group == result.end()) {
            result.push_back({unit.key.manufacturerName, {}});
            group = result.end() - 1;
        }
        group->units.push_back(unit);
    }
    std::stable_sort(result.begin(), result.end(),
        [](const Group& a, const Group& b) { return normalized(a.maker) < normalized(b.maker); });
    return result;
}

std::string AudioUnitBrowserModel::countText(const std::vector<AudioUnitInfo>& units)
{
    return std::to_string(units.size()) + " installed";
}

std::string AudioUnitBrowserModel::emptyText(const std::vector<AudioUnitInfo>& units, const std::string& search)
{
    if (units.empty())
        return "No LV2 plug-ins installed yet. Install some with your package manager, then choose the rescan "
               "arrow beside the search.";
    if (groups(units, search).empty()) return "No installed plug-ins match \u201c" + search + "\u201d.";
    return "";
}

} // namespace tolvan
