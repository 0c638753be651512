#pragma once

// The ten-band equaliser editor of one effect slot, without its widgets:
// the settings being edited, the preset menu and its choices, the naming
// row of a new preset, and the band slider's arithmetic.

#include "KelmarCore/EQ10Settings.hpp"
#include "KelmarCore/EQPreset.hpp"
#include "KelmarCore/EffectSlot.hpp"
#include "TolvanAppModel/StableMenuEntry.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvan {

struct TolvanRequest;

class EqualizerEditorModel {
public:
    // The custom presets of the client's local configuration, read afresh on
    // every use; `sendPresetRequest` sends a preset request through the
    // client and has it reload its configuration soon after.
    struct Ports {
        std::function<std::vector<kelmar::EQPreset>()> customPresets;
        std::function<void(const TolvanRequest& request)> sendPresetRequest;
    };

    EqualizerEditorModel(kelmar::EffectSlot slot, std::function<void(const kelmar::EffectSlot&)> onChange, Ports ports);

    // The editor is shown: settings from the slot (flat when they cannot be
    // read), switched on. Nothing is sent.
    void appear();
    // A new slot value from the creator; the settings stay until shown again.
    void setSlot(kelmar::EffectSlot slot) { slot_ = std::move(slot); }

    const kelmar::EQ10Settings& settings() const { return settings_; }
    // While dragging: nothing is sent until `push()`.
    void setBandGain(std::size_t band, double gainDB);
    void setPreampDB(double preampDB);
    // A finished edit: the slot with the settings goes to the change handler.
    void push();

    std::vector<StableMenuEntry> presetMenuEntries() const;
    void handlePresetMenuSelection(const std::string& id);

    bool savingPreset() const { return savingPreset_; }
    const std::string& presetName() const { return presetName_; }
    void setPresetName(std::string name) { presetName_ = std::move(name); }
    void saveAsPreset();
    void cancelNaming();

    // "32" ... "500", "1k" ... "16k".
    static std::string bandLabel(std::size_t band);
    // The gain a press or drag at `y` of a slider `height` high sets: top
    // +12, bottom -12, in whole decibels.
    static double bandValueAt(double y, double height);
    // The slider's filled fraction for a gain.
    static double fillFraction(double gainDB);
    // "-3 decibels" for -3.4 dB.
    static std::string accessibilityValue(double gainDB);
    // One decibel up or down, within -12 ... +12.
    static double accessibilityStep(double gainDB, bool increment);
    // A band's gain as its readout shows it: a signed number with one
    // decimal ("+4.5", "-3.0", "0.0").
    static std::string bandReadout(double gainDB);
    // A typed gain: a number, with or without "dB", a plus or a minus sign
    // (the typographic one too), clamped to the band's ±12 dB; none for
    // anything else.
    static std::optional<double> typedBandGain(const std::string& text);

private:
    kelmar::EffectSlot slot_;
    std::function<void(const kelmar::EffectSlot&)> onChange_;
    Ports ports_;
    kelmar::EQ10Settings settings_ = kelmar::EQ10Settings::flat();
    bool savingPreset_ = false;
    std::string presetName_;
};

} // namespace tolvan
