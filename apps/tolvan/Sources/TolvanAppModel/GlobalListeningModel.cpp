#include "TolvanAppModel/GlobalListeningModel.hpp"

#include "TolvanAppModel/NumericConversion.hpp"
#include "TolvanAppModel/Tokens.hpp"

#include <QPointer>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tolvan {

namespace {

using kelmar::GlobalListeningSettings;
using kelmar::ListeningFilterKind;

std::string lastCharacter(const std::string& text) { return text.empty() ? std::string() : text.substr(text.size() - 1); }

} // namespace

GlobalListeningModel::GlobalListeningModel(Ports ports, QObject* parent) : QObject(parent), ports_(std::move(ports)) {}

void GlobalListeningModel::setShowAUBrowser(bool shown)
{
    if (showAUBrowser_ == shown) return;
    showAUBrowser_ = shown;
    Q_EMIT changed();
}

// ---- Following the stored value and committing

void GlobalListeningModel::appear()
{
    if (ports_.syncLocalConfig) ports_.syncLocalConfig();
    const auto stored = ports_.stored ? ports_.stored() : GlobalListeningSettings::off();
    seen_ = stored;
    draft_ = stored;
    Q_EMIT changed();
}

void GlobalListeningModel::storedMayHaveChanged()
{
    if (!seen_ || !ports_.stored) return; // not on screen yet
    auto stored = ports_.stored();
    if (stored == *seen_) return;
    seen_ = stored;
    if (editing_) return;
    draft_ = std::move(stored);
    Q_EMIT changed();
}

void GlobalListeningModel::commit()
{
    if (ports_.store) ports_.store(draft_);
}

void GlobalListeningModel::setEditing(bool editing)
{
    editing_ = editing;
    if (!editing) commit();
}

void GlobalListeningModel::edit(const std::function<void(GlobalListeningSettings&)>& change, bool commitNow)
{
    change(draft_);
    Q_EMIT changed();
    if (commitNow) commit();
}

// ---- Header, balancer and footer

void GlobalListeningModel::setEnabled(bool enabled)
{
    edit([&](auto& d) { d.enabled = enabled; }, true);
}

void GlobalListeningModel::setBalancerEnabled(bool enabled)
{
    edit([&](auto& d) { d.balancer.enabled = enabled; }, true);
}

void GlobalListeningModel::setBalancerTarget(double dBFS)
{
    edit([&](auto& d) { d.balancer.targetDBFS = dBFS; }, false);
}

void GlobalListeningModel::setBalancerStrength(double percent)
{
    edit([&](auto& d) { d.balancer.strengthPercent = percent; }, false);
}

void GlobalListeningModel::resetEQ()
{
    edit([](auto& d) { d.equalizer = kelmar::ListeningEQSettings::flat(); }, true);
}

GlobalListeningModel::StatusLine GlobalListeningModel::statusLine() const
{
    if (draft_.changesAudio()) return {"Shaping eligible apps", accentColor()};
    if (draft_.enabled) return {"Ready — shape the EQ or enable balance", Tokens::dim()};
    return {"Off until you switch it on", Tokens::dim()};
}

std::string GlobalListeningModel::targetReadout(double dBFS) { return std::to_string(truncatedInteger(dBFS)) + " dBFS"; }

std::string GlobalListeningModel::strengthReadout(double percent)
{
    return std::to_string(truncatedInteger(percent)) + "%";
}

Color GlobalListeningModel::accentColor()
{
    return Tokens::light ? Color{138.0 / 255.0, 75.0 / 255.0, 0.0, 1.0} : Tokens::signal();
}

// ---- Bands

std::optional<std::size_t> GlobalListeningModel::selectedIndex() const
{
    const auto& bands = draft_.equalizer.bands;
    for (std::size_t i = 0; i < bands.size(); ++i)
        if (bands[i].id == selectedID_) return i;
    return std::nullopt;
}

void GlobalListeningModel::selectBand(const std::string& id)
{
    if (selectedID_ == id) return;
    selectedID_ = id;
    Q_EMIT changed();
}

kelmar::ListeningEQBand* GlobalListeningModel::band(std::size_t index)
{
    auto& bands = draft_.equalizer.bands;
    return index < bands.size() ? &bands[index] : nullptr;
}

void GlobalListeningModel::setBandEnabled(std::size_t index, bool enabled)
{
    if (!band(index)) return;
    edit([&](auto& d) { d.equalizer.bands[index].enabled = enabled; }, true);
}

void GlobalListeningModel::setBandFrequencySlider(std::size_t index, double log2Hz)
{
    if (!band(index)) return;
    edit([&](auto& d) { d.equalizer.bands[index].frequencyHz = std::exp2(log2Hz); }, false);
}

void GlobalListeningModel::setBandGain(std::size_t index, double gainDB)
{
    if (!band(index)) return;
    edit([&](auto& d) { d.equalizer.bands[index].gainDB = gainDB; }, false);
}

void GlobalListeningModel::setBandQ(std::size_t index, double q)
{
    if (!band(index)) return;
    edit([&](auto& d) { d.equalizer.bands[index].q = q; }, false);
}

void GlobalListeningModel::graphEdited(const kelmar::ListeningEQSettings& equalizer, const std::string& selectedID)
{
    draft_.equalizer = equalizer;
    selectedID_ = selectedID;
    Q_EMIT changed();
}

void GlobalListeningModel::graphEditingChanged(bool editing) { editing_ = editing; }

void GlobalListeningModel::graphCommitted() { commit(); }

std::string GlobalListeningModel::shortName(const kelmar::ListeningEQBand& band)
{
    if (band.id == "high-pass") return "HP";
    if (band.id == "low-shelf") return "LOW";
    if (band.id == "high-shelf") return "HIGH";
    if (band.id == "low-pass") return "LP";
    return lastCharacter(band.id);
}

std::string GlobalListeningModel::bandTitle(const kelmar::ListeningEQBand& band)
{
    switch (band.kind) {
    case ListeningFilterKind::highPass: return "High-pass filter";
    case ListeningFilterKind::lowShelf: return "Low shelf";
    case ListeningFilterKind::bell: return "Bell " + lastCharacter(band.id);
    case ListeningFilterKind::highShelf: return "High shelf";
    case ListeningFilterKind::lowPass: return "Low-pass filter";
    }
    return "Bell " + lastCharacter(band.id);
}

std::string GlobalListeningModel::frequencyText(double hz)
{
    if (hz < 1000.0 || !std::isfinite(hz)) return std::to_string(truncatedInteger(hz)) + " Hz";
    return fmt::format("{:.1f} kHz", hz / 1000.0);
}

std::string GlobalListeningModel::gainReadout(double gainDB)
{
    // Adding zero turns -0 into +0: a flat band reads "+0.0 dB".
    return fmt::format("{:+.1f} dB", gainDB + 0.0);
}

std::string GlobalListeningModel::qReadout(double q) { return fmt::format("{:.1f}", q); }

double GlobalListeningModel::frequencySliderValue(double hz)
{
    const double v = std::log2(hz);
    if (!std::isfinite(v)) return v > 0 ? frequencySliderMaximum : frequencySliderMinimum;
    return std::clamp(v, frequencySliderMinimum, frequencySliderMaximum);
}

bool GlobalListeningModel::hasGain(const kelmar::ListeningEQBand& band)
{
    return band.kind != ListeningFilterKind::highPass && band.kind != ListeningFilterKind::lowPass;
}

GlobalListeningModel::BandButtonLook GlobalListeningModel::bandButtonLook(const kelmar::ListeningEQBand& band) const
{
    if (band.id == selectedID_) return {Tokens::bg(), draft_.changesAudio() ? Tokens::signal() : Tokens::dim()};
    return {band.enabled ? Tokens::text() : Tokens::dim(), Tokens::node()};
}

// ---- Plug-in slots

std::string GlobalListeningModel::slotName(const kelmar::EffectSlot& slot)
{
    return slot.auComponent ? slot.auComponent->name : "Plug-in";
}

std::string GlobalListeningModel::slotMaker(const kelmar::EffectSlot& slot)
{
    return slot.auComponent ? slot.auComponent->manufacturerName : std::string();
}

bool GlobalListeningModel::canAddAudioUnit() const
{
    return draft_.audioUnitSlots.size() < GlobalListeningSettings::maxAudioUnitSlots;
}

void GlobalListeningModel::pressAddPlugin()
{
    if (ports_.rescanAudioUnits) ports_.rescanAudioUnits();
    setShowAUBrowser(true);
}

void GlobalListeningModel::pickAudioUnit(const kelmar::AUComponentKey& key)
{
    addAudioUnit(key);
    setShowAUBrowser(false);
}

void GlobalListeningModel::addAudioUnit(const kelmar::AUComponentKey& key)
{
    if (!canAddAudioUnit()) return;
    kelmar::EffectSlot slot(ports_.newSlotID ? ports_.newSlotID() : std::string(), kelmar::EffectKind::audioUnit, "",
        false, {}, key, std::nullopt);
    edit([&](auto& d) { d.audioUnitSlots.push_back(slot); }, true);
    if (!ports_.after || !ports_.openEditor) return;
    // The editor opens even when the view is gone by then.
    ports_.after(editorOpenDelaySeconds,
        [open = ports_.openEditor, slot, handler = editorChangeHandler()] { open(slot, appName, handler); });
}

void GlobalListeningModel::updateSlot(const std::string& slotID, const SlotChange& change)
{
    auto& slots = draft_.audioUnitSlots;
    const auto it = std::find_if(slots.begin(), slots.end(), [&](const auto& s) { return s.id == slotID; });
    if (it == slots.end()) return;
    change(*it);
    Q_EMIT changed();
    commit();
}

void GlobalListeningModel::setSlotActive(const std::string& slotID, bool active)
{
    updateSlot(slotID, [active](kelmar::EffectSlot& slot) { slot.bypassed = !active; });
}

void GlobalListeningModel::removeSlot(const std::string& slotID)
{
    if (ports_.closeEditor) ports_.closeEditor(slotID);
    edit([&](auto& d) { std::erase_if(d.audioUnitSlots, [&](const auto& s) { return s.id == slotID; }); }, true);
}

void GlobalListeningModel::pressEditorButton(const std::string& slotID, const EditorSets& editors)
{
    const auto& slots = draft_.audioUnitSlots;
    const auto it = std::find_if(slots.begin(), slots.end(), [&](const auto& s) { return s.id == slotID; });
    if (it == slots.end()) return;
    const kelmar::EffectSlot slot = *it;
    if (editors.failed.count(slotID) && ports_.closeEditor) ports_.closeEditor(slotID);
    if (ports_.openEditor) ports_.openEditor(slot, appName, editorChangeHandler());
}

bool GlobalListeningModel::showsSavedButOffNote() const { return !draft_.enabled && !draft_.audioUnitSlots.empty(); }

std::string GlobalListeningModel::editorButtonTitle(const std::string& slotID, const EditorSets& editors)
{
    if (editors.failed.count(slotID)) return "Retry";
    if (editors.loading.count(slotID)) return "Opening…";
    if (editors.open.count(slotID)) return "Show";
    return "Edit";
}

std::string GlobalListeningModel::editorAccessibilityLabel(const kelmar::EffectSlot& slot, const EditorSets& editors)
{
    return std::string(editors.open.count(slot.id) ? "Show" : "Edit") + " " + slotName(slot);
}

std::string GlobalListeningModel::editorHelp(const kelmar::EffectSlot& slot, const EditorSets& editors)
{
    return editorAccessibilityLabel(slot, editors) + " plug-in";
}

GlobalListeningModel::EditorChangeHandler GlobalListeningModel::editorChangeHandler() const
{
    return [stored = ports_.stored, store = ports_.store, view = QPointer<GlobalListeningModel>(
                                                              const_cast<GlobalListeningModel*>(this))](
               const kelmar::EffectSlot& changed) {
        if (!stored) return;
        auto settings = stored();
        auto& slots = settings.audioUnitSlots;
        const auto it = std::find_if(slots.begin(), slots.end(), [&](const auto& s) { return s.id == changed.id; });
        if (it == slots.end()) return; // removed meanwhile
        *it = changed;
        if (view) {
            view->draft_ = settings;
            Q_EMIT view->changed();
        }
        if (store) store(settings);
    };
}

} // namespace tolvan
