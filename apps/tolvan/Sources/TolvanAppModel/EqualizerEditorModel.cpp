#include "TolvanAppModel/EqualizerEditorModel.hpp"

#include "KelmarCore/EQ10.hpp"
#include "KelmarCore/EQPresets.hpp"
#include "Support/JSONCoding.hpp"
#include "Support/UUID.hpp"
#include "TolvanAppModel/NumericConversion.hpp"
#include "TolvanAppModel/SlotSettingsEditorModel.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tolvan {

EqualizerEditorModel::EqualizerEditorModel(
    kelmar::EffectSlot slot, std::function<void(const kelmar::EffectSlot&)> onChange, Ports ports)
    : slot_(std::move(slot)), onChange_(std::move(onChange)), ports_(std::move(ports))
{
}

void EqualizerEditorModel::appear()
{
    kelmar::EQ10Settings decoded = kelmar::EQ10Settings::flat();
    try {
        decoded = kelmar::EQ10Settings::fromJSON(kelmar::json::parse(std::span<const std::uint8_t>(slot_.settingsJSON)));
    } catch (const std::exception&) {
        decoded = kelmar::EQ10Settings::flat();
    }
    settings_ = decoded;
    settings_.enabled = true;
}

void EqualizerEditorModel::setBandGain(std::size_t band, double gainDB)
{
    if (band >= settings_.bandGainsDB.size() || !std::isfinite(gainDB)) return;
    settings_.bandGainsDB[band] = std::clamp(gainDB, -kelmar::EQ10Settings::limitDB, kelmar::EQ10Settings::limitDB);
}

void EqualizerEditorModel::setPreampDB(double preampDB)
{
    if (!std::isfinite(preampDB)) return;
    settings_.preampDB = std::clamp(preampDB, -kelmar::EQ10Settings::limitDB, kelmar::EQ10Settings::limitDB);
}

void EqualizerEditorModel::push()
{
    if (onChange_) onChange_(slotWithSettings(slot_, settings_));
}

std::vector<StableMenuEntry> EqualizerEditorModel::presetMenuEntries() const
{
    using Kind = StableMenuEntry::Kind;
    std::vector<StableMenuEntry> entries;
    for (const auto& preset : kelmar::EQPresets::all())
        entries.push_back({"builtin:" + preset.id, preset.name, Kind::action, false, true});
    const auto custom = ports_.customPresets ? ports_.customPresets() : std::vector<kelmar::EQPreset>{};
    if (!custom.empty()) {
        entries.push_back({"custom-divider", "", Kind::separator, false, false});
        for (const auto& preset : custom)
            entries.push_back({"custom:" + preset.id, preset.name + " (custom)", Kind::action, false, true});
        entries.push_back({"delete-divider", "", Kind::separator, false, false});
        entries.push_back({"delete-heading", "Delete custom preset", Kind::heading, false, false});
        for (const auto& preset : custom)
            entries.push_back({"delete:" + preset.id, preset.name, Kind::action, false, true});
    }
    entries.push_back({"save-divider", "", Kind::separator, false, false});
    entries.push_back({"save", "Save current as preset\u2026", Kind::action, false, true});
    return entries;
}

void EqualizerEditorModel::handlePresetMenuSelection(const std::string& id)
{
    if (id == "save") {
        savingPreset_ = true;
        return;
    }
    if (id.starts_with("delete:")) {
        if (ports_.sendPresetRequest) ports_.sendPresetRequest(TolvanRequest::DeleteEQPreset{id.substr(7)});
        return;
    }
    std::vector<kelmar::EQPreset> list;
    std::string presetID;
    if (id.starts_with("builtin:")) {
        list = kelmar::EQPresets::all();
        presetID = id.substr(8);
    } else if (id.starts_with("custom:")) {
        if (ports_.customPresets) list = ports_.customPresets();
        presetID = id.substr(7);
    } else {
        return;
    }
    const auto found = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.id == presetID; });
    if (found == list.end()) return;
    settings_ = found->settings;
    settings_.enabled = true;
    push();
}

void EqualizerEditorModel::saveAsPreset()
{
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    std::string name = presetName_;
    while (!name.empty() && isBlank(name.back())) name.pop_back();
    const auto first = std::find_if_not(name.begin(), name.end(), isBlank);
    name.erase(name.begin(), first);
    if (name.empty()) return;
    const kelmar::EQPreset preset{kelmar::UUID::make(), name, "slider.horizontal.3", settings_, false};
    if (ports_.sendPresetRequest) ports_.sendPresetRequest(TolvanRequest::SaveEQPreset{preset});
    savingPreset_ = false;
    presetName_.clear();
}

void EqualizerEditorModel::cancelNaming()
{
    savingPreset_ = false;
    presetName_.clear();
}

std::string EqualizerEditorModel::bandLabel(std::size_t band)
{
    if (band >= kelmar::EQ10::bandFrequencies.size()) return {};
    const double frequency = kelmar::EQ10::bandFrequencies[band];
    if (frequency < 1000) return std::to_string(static_cast<long long>(frequency));
    return std::to_string(static_cast<long long>(frequency / 1000)) + "k";
}

double EqualizerEditorModel::bandValueAt(double y, double height)
{
    if (!(height > 0) || !std::isfinite(y)) return 0;
    const double fraction = y / height;
    if (fraction < 0) return 12;
    return std::round((1 - std::min(fraction, 1.0)) * 24 - 12);
}

double EqualizerEditorModel::fillFraction(double gainDB)
{
    return (gainDB + 12) / 24;
}

std::string EqualizerEditorModel::accessibilityValue(double gainDB)
{
    return std::to_string(truncatedInteger(gainDB)) + " decibels";
}

double EqualizerEditorModel::accessibilityStep(double gainDB, bool increment)
{
    return std::clamp(gainDB + (increment ? 1.0 : -1.0), -12.0, 12.0);
}

std::string EqualizerEditorModel::bandReadout(double gainDB)
{
    const double shown = std::round(std::clamp(std::isfinite(gainDB) ? gainDB : 0.0, -12.0, 12.0) * 10) / 10;
    if (shown == 0) return "0.0";
    return fmt::format("{:+.1f}", shown);
}

std::optional<double> EqualizerEditorModel::typedBandGain(const std::string& text)
{
    std::string cleaned;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The typographic minus (U+2212, three bytes in UTF-8) counts as "-".
        if (text.compare(i, 3, "\u2212") == 0) {
            cleaned += '-';
            i += 2;
            continue;
        }
        if (text[i] != ' ') cleaned += text[i];
    }
    for (const char* unit : {"dB", "db", "DB"})
        if (cleaned.size() > 2 && cleaned.compare(cleaned.size() - 2, 2, unit) == 0) cleaned.resize(cleaned.size() - 2);
    if (cleaned.empty()) return std::nullopt;
    std::size_t used = 0;
    double value = 0;
    try {
        value = std::stod(cleaned, &used);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (used != cleaned.size() || !std::isfinite(value)) return std::nullopt;
    return std::clamp(value, -12.0, 12.0);
}

} // namespace tolvan
