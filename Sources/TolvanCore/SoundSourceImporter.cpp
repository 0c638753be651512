#include "TolvanCore/SoundSourceImporter.hpp"

#include "KelmarCore/BalancePanSettings.hpp"
#include "KelmarCore/EQ10Settings.hpp"
#include "KelmarCore/NoiseSuppressorSettings.hpp"
#include "PropertyLists/PropertyListSerialization.hpp"
#include "Support/FileIO.hpp"
#include "Support/UUID.hpp"
#include "Support/UserFolders.hpp"
#include "TolvanCore/Text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>

namespace tolvan {

namespace plist = kelmar;
using kelmar::PropertyListDictionary;
using kelmar::PropertyListValue;

const char* SoundSourceImportError::text(Case which)
{
    switch (which) {
    case Case::mixerNotFound: return "No SoundSource mixer was found on this computer.";
    case Case::invalidMixer: return "SoundSource's saved mixer could not be read safely.";
    case Case::tooManyApps: return "SoundSource's saved mixer holds more than 1,000 apps, more than Tolvan imports.";
    }
    return "";
}

namespace SoundSourceImporter {

namespace {

// Files larger than the property-list reader accepts are refused before
// they are read whole: the other product's folder is outside our control.
std::optional<std::vector<std::uint8_t>> readBounded(const std::filesystem::path& path)
{
    try {
        const std::string text = kelmar::FileIO::readFile(path, kelmar::PropertyListSerialization::maximumBytes);
        return std::vector<std::uint8_t>(text.begin(), text.end());
    } catch (const kelmar::FileIO::FileError&) {
        return std::nullopt;
    }
}

const PropertyListValue* member(const PropertyListDictionary& dictionary, const std::string& key)
{
    const auto found = dictionary.find(key);
    return found == dictionary.end() ? nullptr : &found->second;
}

std::optional<bool> boolValue(const PropertyListDictionary& dictionary, const std::string& key)
{
    const auto* value = member(dictionary, key);
    if (!value) return std::nullopt;
    if (const auto* b = value->get<bool>()) return *b;
    double number = 0;
    if (value->number(number)) return number != 0;
    return std::nullopt;
}

std::optional<double> number(const PropertyListDictionary& dictionary, const std::string& key)
{
    const auto* value = member(dictionary, key);
    if (!value) return std::nullopt;
    if (const auto* b = value->get<bool>()) return *b ? 1.0 : 0.0;
    double out = 0;
    if (value->number(out)) return out;
    return std::nullopt;
}

const std::string* text(const PropertyListDictionary& dictionary, const std::string& key)
{
    const auto* value = member(dictionary, key);
    return value ? value->get<std::string>() : nullptr;
}

// A text that counts only when something is left after trimming; the
// untrimmed text is what is kept.
std::optional<std::string> presentText(const PropertyListDictionary& dictionary, const std::string& key)
{
    const auto* value = text(dictionary, key);
    if (!value || Text::trimmed(*value).empty()) return std::nullopt;
    return *value;
}

const PropertyListDictionary* dictionaryValue(const PropertyListDictionary& dictionary, const std::string& key)
{
    const auto* value = member(dictionary, key);
    return value ? value->dictionary() : nullptr;
}

std::vector<std::uint8_t> encode(const nlohmann::json& settings)
{
    const auto dumped = settings.dump();
    return {dumped.begin(), dumped.end()};
}

struct EffectImport {
    kelmar::ChainSettings chain;
    std::vector<std::string> mapped;
    std::vector<std::string> skipped;
};

std::string manufacturerName(const PropertyListDictionary& parameters, const std::string& effectName)
{
    const auto uid = presentText(parameters, "audioUnitUid");
    if (!uid) return effectName;
    std::string last;
    std::size_t start = 0;
    while (start <= uid->size()) {
        const auto dot = uid->find('.', start);
        const auto end = dot == std::string::npos ? uid->size() : dot;
        if (end > start) last = uid->substr(start, end - start);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return last.empty() ? effectName : last;
}

std::optional<std::uint32_t> componentCode(const PropertyListDictionary& settings, const std::string& key)
{
    const auto* value = member(settings, key);
    if (!value) return std::nullopt;
    if (const auto* i = value->get<std::int64_t>()) {
        if (*i < 0 || *i > 0xFFFF'FFFFLL) return std::nullopt;
        return static_cast<std::uint32_t>(*i);
    }
    if (const auto* d = value->get<double>()) {
        // Only a finite value inside the range converts without undefined behaviour.
        if (!std::isfinite(*d) || *d <= -1.0 || *d >= 4294967296.0) return std::nullopt;
        const auto truncated = static_cast<std::int64_t>(*d);
        if (truncated < 0) return std::nullopt;
        return static_cast<std::uint32_t>(truncated);
    }
    return std::nullopt;
}

std::optional<kelmar::EffectSlot> audioUnitSlot(const PropertyListDictionary& parameters, const std::string& name,
    bool enabled, const InstalledComponent& installed)
{
    const auto* settings = dictionaryValue(parameters, "audioUnitSettings");
    if (!settings) return std::nullopt;
    const auto type = componentCode(*settings, "type");
    const auto subtype = componentCode(*settings, "subtype");
    const auto manufacturer = componentCode(*settings, "manufacturer");
    if (!type || !subtype || !manufacturer) return std::nullopt;
    if (!installed || !installed(*type, *subtype, *manufacturer)) return std::nullopt;
    std::vector<std::uint8_t> preset;
    try {
        preset = kelmar::PropertyListSerialization::writeBinary(PropertyListValue(*settings));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    kelmar::AUComponentKey key{*type, *subtype, *manufacturer, name, manufacturerName(parameters, name)};
    return kelmar::EffectSlot(kelmar::UUID::make(), kelmar::EffectKind::audioUnit, name, !enabled, {}, key,
        std::move(preset));
}

EffectImport effectChain(const PropertyListDictionary& item, const InstalledComponent& installed)
{
    EffectImport out;
    const bool allOff = boolValue(item, "effectsDisabled").value_or(false);
    out.chain.overdrive = kelmar::OverdriveSettings::off();
    out.chain.bypassed = allOff;
    const auto* effectsValue = member(item, "effects");
    const auto* effects = effectsValue ? effectsValue->array() : nullptr;
    if (!effects) return out;
    for (const auto& effectValue : *effects) {
        const auto* effect = effectValue.dictionary();
        if (!effect) continue;
        const auto* keyText = text(*effect, "effectInfoKey");
        const std::string key = keyText ? *keyText : std::string();
        const std::string name = presentText(*effect, "name").value_or(key);
        const bool enabled = allOff ? false : boolValue(*effect, "enabled").value_or(true);
        static const PropertyListDictionary none;
        const auto* parametersValue = dictionaryValue(*effect, "nodeProperties");
        const auto& parameters = parametersValue ? *parametersValue : none;
        // Filled in member by member: passing the constructor its empty
        // plug-in fields has GCC 12 take the empty optional's moved payload
        // for an uninitialised read.
        auto addSlot = [&](kelmar::EffectKind kind, std::string nickname, const nlohmann::json& settings) {
            kelmar::EffectSlot& slot = out.chain.slots.emplace_back();
            slot.id = kelmar::UUID::make();
            slot.kind = kind;
            slot.nickname = std::move(nickname);
            slot.bypassed = !enabled;
            slot.settingsJSON = encode(settings);
        };

        if (key == "TC10BandEQMarkup") {
            std::vector<double> gains;
            bool flat = true;
            for (int band = 0; band < 10; ++band) {
                const double raw = number(parameters, "band" + std::to_string(band)).value_or(0.5);
                const double gain = std::clamp((raw - 0.5) * 24.0, -12.0, 12.0);
                if (!(std::fabs(gain) <= 0.01)) flat = false;
                gains.push_back(gain);
            }
            const auto preampRaw = number(parameters, "preamp");
            const double unclamped = preampRaw ? (*preampRaw - 0.5) * 24.0 : 0.0;
            if (!(std::fabs(unclamped) <= 0.01)) flat = false;
            if (flat) continue;
            const double preamp = std::clamp(unclamped, -12.0, 12.0);
            addSlot(kelmar::EffectKind::eq10, "", kelmar::EQ10Settings(gains, preamp, enabled).toJSON());
            continue;
        }
        if (key == "TCBalanceMarkup") {
            const double value = number(parameters, "balance").value_or(0.0);
            if (std::fabs(value) <= 0.001) continue;
            // A not-a-number balance is no balance at all.
            const double balance = std::isnan(value) ? 0.0 : std::clamp(value, -1.0, 1.0);
            addSlot(kelmar::EffectKind::balancePan, "", kelmar::BalancePanSettings(balance, enabled).toJSON());
            continue;
        }
        if (key == "TCVolumeOverdriveMarkup") continue;
        if (key == "TCAudioUnitModelMarkup") {
            if (auto slot = audioUnitSlot(parameters, name, enabled, installed)) {
                out.chain.slots.push_back(std::move(*slot));
                out.mapped.push_back(name + " with exact plug-in preset");
                continue;
            }
        }
        if (Text::localizedCaseInsensitiveContains(name, "NS1")) {
            addSlot(kelmar::EffectKind::noiseSuppressor, "NS1 migration",
                kelmar::NoiseSuppressorSettings(0.66, enabled).toJSON());
            out.mapped.push_back(name + " mapped to built-in Noise Suppressor");
            continue;
        }
        if (!name.empty()) out.skipped.push_back(name + " needs a fresh plugin preset");
    }
    return out;
}

// The root dictionary's "modelItems" as dictionaries, or none when the data
// is not a saved mixer.
std::optional<std::vector<PropertyListDictionary>> modelItems(std::span<const std::uint8_t> data)
{
    PropertyListValue root;
    try {
        root = kelmar::PropertyListSerialization::read(data);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const auto* dictionary = root.dictionary();
    if (!dictionary) return std::nullopt;
    const auto* items = member(*dictionary, "modelItems");
    const auto* array = items ? items->array() : nullptr;
    if (!array) return std::nullopt;
    std::vector<PropertyListDictionary> out;
    for (const auto& item : *array) {
        const auto* each = item.dictionary();
        if (!each) return std::nullopt;
        out.push_back(*each);
    }
    return out;
}

std::vector<std::string> sortedUnique(std::vector<std::string> notes)
{
    std::sort(notes.begin(), notes.end(), Text::codePointLess);
    notes.erase(std::unique(notes.begin(), notes.end()), notes.end());
    return notes;
}

} // namespace

std::optional<std::int64_t> safeInt(std::optional<double> value)
{
    if (!value || !std::isfinite(*value) || std::fabs(*value) >= 1'000'000'000.0) return std::nullopt;
    return static_cast<std::int64_t>(*value);
}

std::filesystem::path defaultSourcesURL()
{
    return kelmar::UserFolders::home() / "Library/Application Support/SoundSource/Sources.plist";
}

std::filesystem::path defaultPreferencesURL()
{
    return kelmar::UserFolders::home() / "Library/Preferences/com.rogueamoeba.soundsource.plist";
}

std::int64_t discoverableAppCount(const std::filesystem::path& path)
{
    const auto data = readBounded(path);
    if (!data) return 0;
    const auto items = modelItems(*data);
    if (!items) return 0;
    return std::count_if(items->begin(), items->end(), [](const PropertyListDictionary& item) {
        const auto* key = text(item, "infoKey");
        return key && *key == "AppSource";
    });
}

SoundSourceImportResult loadDefault(const TolvanConfig& base, const AutoDirectList& existingAutoDirect,
    const InstalledComponent& installed)
{
    const auto sources = readBounded(defaultSourcesURL());
    if (!sources) throw SoundSourceImportError(SoundSourceImportError::Case::mixerNotFound);
    const auto preferences = readBounded(defaultPreferencesURL());
    return importData(*sources, preferences, base, existingAutoDirect, installed);
}

SoundSourceImportResult importData(std::span<const std::uint8_t> sources,
    const std::optional<std::vector<std::uint8_t>>& /*preferences*/, const TolvanConfig& base,
    const AutoDirectList& /*existingAutoDirect*/, const InstalledComponent& installed)
{
    const auto items = modelItems(sources);
    if (!items) throw SoundSourceImportError(SoundSourceImportError::Case::invalidMixer);

    SoundSourceImportResult result;
    result.config = base;
    std::vector<std::string> mapped;
    std::vector<std::string> skipped;
    std::int64_t recordsBuilt = 0;
    std::set<std::string> importedIDs;
    // Where each application's record sits: a second item for one
    // application replaces its record without a search, so a large mixer
    // imports in linear time.
    std::unordered_map<std::string, std::size_t> recordIndex;
    for (std::size_t i = 0; i < result.config.apps.size(); ++i) recordIndex.emplace(result.config.apps[i].id, i);
    for (const auto& item : *items) {
        const auto* infoKey = text(item, "infoKey");
        if (!infoKey) continue;
        if (*infoKey == "OutputSource") {
            auto effects = effectChain(item, installed);
            result.importedEffects += static_cast<std::int64_t>(effects.chain.slots.size());
            result.config.systemRows.systemChain = std::move(effects.chain);
            mapped.insert(mapped.end(), effects.mapped.begin(), effects.mapped.end());
            skipped.insert(skipped.end(), effects.skipped.begin(), effects.skipped.end());
            continue;
        }
        if (*infoKey != "AppSource") continue;
        const auto* reference = dictionaryValue(item, "applicationRef");
        if (!reference) continue;
        const auto bundleID = presentText(*reference, "bundleid");
        if (!bundleID) continue;
        const std::string displayName =
            presentText(item, "sourceName").value_or(presentText(*reference, "customName").value_or(*bundleID));
        auto effects = effectChain(item, installed);
        const auto* volumeProperties = dictionaryValue(item, "volumeProperties");
        static const PropertyListDictionary none;
        const auto& volumes = volumeProperties ? *volumeProperties : none;
        double volume = number(volumes, "volume").value_or(1.0);
        volume = std::isnan(volume) ? 1.0 : std::clamp(volume, 0.0, 1.0);

        AppAudioState record;
        record.id = *bundleID;
        record.displayName = displayName;
        record.volume = volume;
        record.muted = boolValue(volumes, "mute").value_or(false);
        result.importedEffects += static_cast<std::int64_t>(effects.chain.slots.size());
        record.chain = std::move(effects.chain);
        record.redirectUID = "";
        record.favorite = boolValue(item, "favourite").value_or(true);
        record.favoriteRank = safeInt(number(item, "position")).value_or(recordsBuilt);
        record.displayRank = std::nullopt;
        record.showInMenuBar = false;
        record.metersEnabled = true;
        const auto [slot, added] = recordIndex.emplace(record.id, result.config.apps.size());
        if (added)
            result.config.apps.push_back(std::move(record));
        else
            result.config.apps[slot->second] = std::move(record);
        ++recordsBuilt;
        // Two items for one application make one record: the count says how
        // many applications came across, not how many items were read.
        importedIDs.insert(*bundleID);
        if (importedIDs.size() > TolvanConfig::maximumImportedApps)
            throw SoundSourceImportError(SoundSourceImportError::Case::tooManyApps);
        for (const auto& note : effects.mapped) mapped.push_back(displayName + ": " + note);
        for (const auto& note : effects.skipped) skipped.push_back(displayName + ": " + note);
    }
    result.importedApps = static_cast<std::int64_t>(importedIDs.size());
    result.autoDirect = AutoDirectList::bundled();
    result.mappedEffects = sortedUnique(std::move(mapped));
    result.skippedEffects = sortedUnique(std::move(skipped));
    return result;
}

} // namespace SoundSourceImporter

} // namespace tolvan
