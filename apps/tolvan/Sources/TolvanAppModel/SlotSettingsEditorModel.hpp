#pragma once

// The one-control editors of an effect slot (compressor, noise suppressor,
// leveller, balance) without their widgets. They share one pattern: settings
// read from the slot when shown (a fallback when unreadable), edited while a
// control moves, and handed back once per finished edit, switched on, in a
// copy of the slot in which only the settings differ.

#include "KelmarCore/BalancePanSettings.hpp"
#include "KelmarCore/CompressorSettings.hpp"
#include "KelmarCore/EffectSlot.hpp"
#include "KelmarCore/LevelerSettings.hpp"
#include "KelmarCore/NoiseSuppressorSettings.hpp"
#include "Support/JSONCoding.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <functional>
#include <string>
#include <utility>

namespace tolvan {

// The slot carrying these settings as its stored text; settings that will not serialise leave it empty.
template <class Settings>
kelmar::EffectSlot slotWithSettings(kelmar::EffectSlot slot, const Settings& settings)
{
    try {
        const std::string text = settings.toJSON().dump();
        slot.settingsJSON.assign(text.begin(), text.end());
    } catch (const std::exception&) {
        slot.settingsJSON.clear();
    }
    return slot;
}

template <class Settings>
class SlotSettingsEditorModel {
public:
    SlotSettingsEditorModel(kelmar::EffectSlot slot, std::function<void(const kelmar::EffectSlot&)> onChange,
        Settings fallback)
        : slot_(std::move(slot)), onChange_(std::move(onChange)), fallback_(fallback), settings_(fallback)
    {
    }

    // The editor is shown: settings exactly as stored, or the fallback.
    void appear()
    {
        try {
            settings_ = Settings::fromJSON(kelmar::json::parse(std::span<const std::uint8_t>(slot_.settingsJSON)));
        } catch (const std::exception&) {
            settings_ = fallback_;
        }
    }
    void setSlot(kelmar::EffectSlot slot) { slot_ = std::move(slot); }

    const Settings& settings() const { return settings_; }
    // While a control moves; nothing is sent.
    Settings& editableSettings() { return settings_; }

    void push()
    {
        settings_.enabled = true;
        if (onChange_) onChange_(slotWithSettings(slot_, settings_));
    }

private:
    kelmar::EffectSlot slot_;
    std::function<void(const kelmar::EffectSlot&)> onChange_;
    Settings fallback_;
    Settings settings_;
};

struct CompressorEditorModel : SlotSettingsEditorModel<kelmar::CompressorSettings> {
    CompressorEditorModel(kelmar::EffectSlot slot, std::function<void(const kelmar::EffectSlot&)> onChange)
        : SlotSettingsEditorModel(std::move(slot), std::move(onChange),
              kelmar::CompressorSettings(0.35, kelmar::CompressorVoicing::music, true))
    {
    }
    // The picker's segments, in order.
    static constexpr std::array<std::pair<const char*, kelmar::CompressorVoicing>, 3> voicings{{
        {"Music", kelmar::CompressorVoicing::music},
        {"Voice", kelmar::CompressorVoicing::voice},
        {"Podcast", kelmar::CompressorVoicing::podcast},
    }};
    // A segment was chosen: sent at once.
    void chooseVoicing(kelmar::CompressorVoicing voicing)
    {
        editableSettings().voicing = voicing;
        push();
    }
    // "compression amount 35 percent".
    std::string accessibilityLabel() const;
};

struct NoiseSuppressorEditorModel : SlotSettingsEditorModel<kelmar::NoiseSuppressorSettings> {
    NoiseSuppressorEditorModel(kelmar::EffectSlot slot, std::function<void(const kelmar::EffectSlot&)> onChange)
        : SlotSettingsEditorModel(std::move(slot), std::move(onChange), kelmar::NoiseSuppressorSettings(0.5, true))
    {
    }
    static constexpr std::array<std::pair<const char*, double>, 3> presets{{
        {"Gentle", 0.3},
        {"Voice", 0.55},
        {"Strong", 0.8},
    }};
    // A preset button: its amount, sent also when it is the current one.
    void choosePreset(double amount)
    {
        editableSettings().amount = amount;
        push();
    }
    // The amount in whole percent, truncated: "56%" for 0.57.
    std::string percentText() const;
};

struct LevelerEditorModel : SlotSettingsEditorModel<kelmar::LevelerSettings> {
    LevelerEditorModel(kelmar::EffectSlot slot, std::function<void(const kelmar::EffectSlot&)> onChange)
        : SlotSettingsEditorModel(std::move(slot), std::move(onChange), kelmar::LevelerSettings(0.5, true))
    {
    }
};

struct BalanceEditorModel : SlotSettingsEditorModel<kelmar::BalancePanSettings> {
    BalanceEditorModel(kelmar::EffectSlot slot, std::function<void(const kelmar::EffectSlot&)> onChange)
        : SlotSettingsEditorModel(std::move(slot), std::move(onChange), kelmar::BalancePanSettings(0, true))
    {
    }
    // "center": balance 0, sent even when it was 0.
    void center()
    {
        editableSettings().balance = 0;
        push();
    }
};

} // namespace tolvan
