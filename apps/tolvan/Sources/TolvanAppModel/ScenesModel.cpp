#include "TolvanAppModel/ScenesModel.hpp"

#include "TolvanAppModel/NumericConversion.hpp"

#include "TolvanCore/QuickConfig.hpp"
#include "TolvanCore/TolvanConfigStore.hpp"

#include <cmath>

namespace tolvan::ScenesModel {

namespace {

std::optional<std::filesystem::path> fileOf(const std::string& name, const TolvanConfigStore& store)
{
    try {
        return store.configFileURL(name);
    } catch (const SceneNameError&) {
        return std::nullopt;
    }
}

} // namespace

const std::vector<std::string>& iconChoices()
{
    static const std::vector<std::string> symbols{
        "square.grid.2x2", "music.note", "mic",  "headphones", "hifispeaker", "graduationcap",
        "video",           "moon",       "sun.max", "star",    "bolt",        "waveform",
    };
    return symbols;
}

std::string emptyText()
{
    return "No scenes yet. Name how your sound is set up now and choose Save Current to keep it as one.";
}

std::string trimmedName(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::optional<std::string> replacedScene(const std::string& name, const std::vector<QuickConfig>& scenes,
                                         const std::vector<std::string>& serviceNames,
                                         const TolvanConfigStore& store)
{
    const auto target = fileOf(name, store);
    if (!target) return std::nullopt;
    for (const auto& scene : scenes)
        if (fileOf(scene.name, store) == target) return scene.name;
    for (const auto& other : serviceNames)
        if (fileOf(other, store) == target) return other;
    return std::nullopt;
}

std::string replaceTitle(const std::string& name) { return "Replace the Scene \"" + name + "\"?"; }

std::string deviceSummary(const QuickConfig& scene)
{
    std::vector<std::string> parts;
    if (scene.outputDeviceName) {
        std::string part = "Plays on " + *scene.outputDeviceName;
        // A hand-edited file may hold any number; only a real level is shown.
        if (scene.outputVolume && std::isfinite(*scene.outputVolume))
            part += " at " + std::to_string(roundedInteger(*scene.outputVolume * 100)) + "%";
        parts.push_back(std::move(part));
    }
    if (scene.inputDeviceName) parts.push_back("mic " + *scene.inputDeviceName);
    if (parts.empty()) return "Mix only (saved before Scenes remembered devices)";
    std::string joined = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) joined += " \u00B7 " + parts[i];
    return joined;
}

std::string shownIcon(const QuickConfig& scene)
{
    return scene.iconName.empty() ? "square.grid.2x2" : scene.iconName;
}

std::vector<StableMenuEntry> iconMenuEntries(const QuickConfig& scene)
{
    std::vector<StableMenuEntry> entries;
    for (const auto& symbol : iconChoices())
        entries.push_back({"icon:" + symbol, symbol, StableMenuEntry::Kind::action, symbol == scene.iconName, true});
    return entries;
}

std::optional<std::string> iconFromMenuId(const std::string& id)
{
    if (id.rfind("icon:", 0) != 0) return std::nullopt;
    return id.substr(5);
}

std::optional<std::string> renameTarget(const std::string& current, const std::string& typed)
{
    const std::string name = trimmedName(typed);
    if (name.empty() || name == current) return std::nullopt;
    return name;
}

} // namespace tolvan::ScenesModel
