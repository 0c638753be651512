#include "TolvanAppModel/EffectsStripModel.hpp"

#include "KelmarCore/BundledHeadphoneProfiles.hpp"
#include "KelmarCore/EffectKindTable.hpp"
#include "KelmarCore/HeadphoneProfile.hpp"
#include "KelmarCore/HeadphoneProfileParser.hpp"
#include "Support/FileIO.hpp"
#include "Support/JSONCoding.hpp"
#include "Support/UUID.hpp"
#include "TolvanAppModel/AudioUnitEditorCoordinator.hpp"
#include "TolvanAppModel/EffectKindTexts.hpp"
#include "TolvanAppModel/NumericConversion.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include <cerrno>
#include <nlohmann/json.hpp>

#include <QByteArrayView>
#include <QPointer>
#include <QString>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tolvan {

namespace {

std::vector<std::uint8_t> bytes(const nlohmann::json& document)
{
    const std::string text = document.dump();
    return {text.begin(), text.end()};
}

template <class Settings>
std::vector<std::uint8_t> encoded(const Settings& settings)
{
    try {
        return bytes(settings.toJSON());
    } catch (const std::exception&) {
        return {};
    }
}

// The text of a profile file, or why it cannot be had.
struct ProfileText {
    std::string text;
    std::string failure;
};

ProfileText readProfile(const std::filesystem::path& path)
{
    std::string text;
    try {
        text = kelmar::FileIO::readFile(path, EffectsStripModel::profileFileLimit);
    } catch (const kelmar::FileIO::FileError& error) {
        if (error.code() == EFBIG) return {{}, "the file is larger than 1 MiB"};
        return {{}, "the file could not be read"};
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString decoded = decoder(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    if (decoder.hasError()) return {{}, "the file is not UTF-8 text"};
    return {std::move(text), {}};
}

// The add menu's entries of the headphone section beside its heading: one
// per bundled profile (the prefix and the profile's id) and the import.
const std::string profileEntryPrefix = "headphones:";
const std::string importProfileEntry = "import-headphones";

std::string importFailure(std::string detail)
{
    if (detail.empty() || (detail.back() != '.' && detail.back() != '!' && detail.back() != '?')) detail += '.';
    return "Couldn't import the headphone profile: " + detail;
}

} // namespace

// ---- Strip

EffectsStripModel::Ports EffectsStripModel::clientPorts(TolvanClient& client, const std::string& appID,
    const std::string& appName, std::function<std::optional<std::filesystem::path>()> chooseFile)
{
    QPointer<TolvanClient> c(&client);
    Ports ports;
    ports.record = [c, appID] { return c ? c->appConfig(appID) : AppAudioState{}; };
    ports.setChain = [c, appID](const kelmar::ChainSettings& chain) {
        if (c) c->setAppChain(appID, chain);
    };
    ports.send = [c](const TolvanRequest& request) {
        if (c) c->send(request);
    };
    ports.syncLocalConfigSoon = [c] {
        if (c) c->syncLocalConfigSoon();
    };
    ports.rescanAudioUnits = [c] {
        if (c) c->rescanAudioUnits();
    };
    ports.chooseProfileFile = std::move(chooseFile);
    ports.reportFailure = [c](const std::string& text) {
        if (c) c->reportControlMessage(text);
    };
    ports.openEditor = [appName](const kelmar::EffectSlot& slot, SlotHandler onChange) {
        if (auto* editors = AudioUnitEditorCoordinator::shared()) editors->open(slot, appName, std::move(onChange));
    };
    ports.closeEditor = [](const std::string& slotID) {
        if (auto* editors = AudioUnitEditorCoordinator::shared()) editors->close(slotID);
    };
    ports.after = [c](double seconds, std::function<void()> work) {
        if (!c) return;
        QTimer::singleShot(static_cast<int>(std::lround(seconds * 1000)), c.data(), std::move(work));
    };
    ports.newSlotID = [] { return kelmar::UUID::make(); };
    return ports;
}

EffectsStripModel::EffectsStripModel(std::string appID, std::string appName, Ports ports)
    : appID_(std::move(appID)), appName_(std::move(appName)), ports_(std::move(ports))
{
}

AppAudioState EffectsStripModel::record() const
{
    return ports_.record ? ports_.record() : AppAudioState{};
}

bool EffectsStripModel::isPinned(const std::string& slotID) const
{
    const auto pins = record().pinnedEffectIDs;
    return std::find(pins.begin(), pins.end(), slotID) != pins.end();
}

std::vector<StableMenuEntry> EffectsStripModel::addEffectMenuEntries()
{
    using Kind = StableMenuEntry::Kind;
    using Offer = EffectKindTexts::Offer;
    std::vector<StableMenuEntry> entries;
    for (const auto& row : EffectKindTexts::inMenuOrder()) {
        const std::string key(row.menuKey);
        const std::string title(row.menuTitle);
        switch (row.offer) {
        case Offer::menuEntry: entries.push_back({key, title, Kind::action, false, true}); break;
        case Offer::headphoneProfiles:
            entries.push_back({key + "-divider", "", Kind::separator, false, false});
            entries.push_back({key + "-heading", title, Kind::heading, false, false});
            for (const auto& profile : kelmar::BundledHeadphoneProfiles::all())
                entries.push_back({profileEntryPrefix + profile.id, profile.name, Kind::action, false, true});
            entries.push_back({importProfileEntry, "Import AutoEq profile\u2026", Kind::action, false, true});
            break;
        case Offer::pluginBrowser:
            entries.push_back({key + "-divider", "", Kind::separator, false, false});
            entries.push_back({key, title, Kind::action, false, true});
            break;
        }
    }
    return entries;
}

void EffectsStripModel::handleAddMenuSelection(const std::string& id)
{
    using Offer = EffectKindTexts::Offer;
    for (const auto& row : EffectKindTexts::inMenuOrder()) {
        switch (row.offer) {
        case Offer::menuEntry:
            if (id != row.menuKey) break;
            add(row.kind, kelmar::EffectKindTable::row(row.kind).initialSettings());
            return;
        case Offer::headphoneProfiles:
            if (id == importProfileEntry) {
                importHeadphoneProfile();
                return;
            }
            if (!id.starts_with(profileEntryPrefix)) break;
            for (const auto& profile : kelmar::BundledHeadphoneProfiles::all())
                if (id.substr(profileEntryPrefix.size()) == profile.id) {
                    add(row.kind, encoded(profile));
                    return;
                }
            return;
        case Offer::pluginBrowser:
            if (id != row.menuKey) break;
            showAUBrowser_ = true;
            if (ports_.rescanAudioUnits) ports_.rescanAudioUnits();
            return;
        }
    }
}

kelmar::EffectSlot EffectsStripModel::makeSlot(kelmar::EffectKind kind, std::vector<std::uint8_t> settings,
    std::optional<kelmar::AUComponentKey> component) const
{
    const std::string id = ports_.newSlotID ? ports_.newSlotID() : kelmar::UUID::make();
    return kelmar::EffectSlot(id, kind, "", false, std::move(settings), std::move(component));
}

void EffectsStripModel::sendChain(const kelmar::ChainSettings& chain)
{
    if (ports_.setChain) ports_.setChain(chain);
}

void EffectsStripModel::add(
    kelmar::EffectKind kind, std::vector<std::uint8_t> settings, std::optional<kelmar::AUComponentKey> component)
{
    auto chain = record().chain;
    chain.slots.push_back(makeSlot(kind, std::move(settings), std::move(component)));
    sendChain(chain);
}

void EffectsStripModel::addAudioUnit(const kelmar::AUComponentKey& key)
{
    auto chain = record().chain;
    const kelmar::EffectSlot slot = makeSlot(kelmar::EffectKind::audioUnit, {}, key);
    chain.slots.push_back(slot);
    sendChain(chain);
    if (!ports_.after || !ports_.openEditor) return;
    // The strip may be gone when the window opens or reports a change.
    ports_.after(0.18, [slot, openEditor = ports_.openEditor, onChange = detachedReplace()] { openEditor(slot, onChange); });
}

SlotHandler EffectsStripModel::detachedReplace() const
{
    return [appID = appID_, appName = appName_, ports = ports_](const kelmar::EffectSlot& changed) {
        EffectsStripModel(appID, appName, ports).replace(changed);
    };
}

void EffectsStripModel::pickAudioUnit(const kelmar::AUComponentKey& key)
{
    addAudioUnit(key);
    showAUBrowser_ = false;
}

void EffectsStripModel::replace(const kelmar::EffectSlot& slot)
{
    auto chain = record().chain;
    const auto found = std::find_if(
        chain.slots.begin(), chain.slots.end(), [&](const kelmar::EffectSlot& s) { return s.id == slot.id; });
    if (found != chain.slots.end()) *found = slot;
    sendChain(chain);
}

void EffectsStripModel::remove(const std::string& slotID)
{
    if (ports_.closeEditor) ports_.closeEditor(slotID);
    auto chain = record().chain;
    std::erase_if(chain.slots, [&](const kelmar::EffectSlot& s) { return s.id == slotID; });
    sendChain(chain);
}

void EffectsStripModel::move(const std::string& slotID, bool up)
{
    auto chain = record().chain;
    chain.move(slotID, up);
    sendChain(chain);
}

void EffectsStripModel::togglePin(const std::string& slotID)
{
    auto pins = record().pinnedEffectIDs;
    const auto found = std::find(pins.begin(), pins.end(), slotID);
    if (found != pins.end())
        pins.erase(found);
    else
        pins.push_back(slotID);
    if (ports_.send) ports_.send(TolvanRequest::SetPinnedEffects{appID_, pins});
    if (ports_.syncLocalConfigSoon) ports_.syncLocalConfigSoon();
}

void EffectsStripModel::toggleBypassAll()
{
    auto chain = record().chain;
    chain.bypassed = !chain.bypassed;
    sendChain(chain);
}

void EffectsStripModel::restore()
{
    auto chain = record().chain;
    chain.bypassed = false;
    sendChain(chain);
}

void EffectsStripModel::selectBoost(double step)
{
    // One chain edit carries the boost, so the local chain holds it at once
    // and a later effects edit cannot send the old value back.
    auto chain = record().chain;
    chain.overdrive = kelmar::OverdriveSettings(step);
    sendChain(chain);
}

void EffectsStripModel::importHeadphoneProfile()
{
    if (!ports_.chooseProfileFile) return;
    const auto path = ports_.chooseProfileFile();
    if (!path) return;
    const auto report = [this](const std::string& detail) {
        if (ports_.reportFailure) ports_.reportFailure(importFailure(detail));
    };
    const ProfileText read = readProfile(*path);
    if (!read.failure.empty()) {
        report(read.failure);
        return;
    }
    kelmar::HeadphoneProfile profile;
    try {
        profile = kelmar::HeadphoneProfileParser::parse(read.text, path->stem().string());
    } catch (const kelmar::HeadphoneProfileParser::ParseError& error) {
        report(error.what());
        return;
    }
    add(kelmar::EffectKind::headphoneEQ, encoded(profile));
}

std::string EffectsStripModel::boostStepTitle(double step)
{
    return std::to_string(truncatedInteger(step * 100)) + "%";
}

bool EffectsStripModel::boostStepSelected(const kelmar::ChainSettings& chain, double step)
{
    return std::abs(chain.overdrive.multiplier - step) < 0.01;
}

EffectsStripModel::BypassAllLook EffectsStripModel::bypassAllLook(bool bypassed) const
{
    if (bypassed)
        return {"Bypassed", "shield.checkered", Tokens::bg(), Tokens::meterGreen(),
            "Re-enable this app's effects chain (Ctrl+Alt+B)", "Restore effects for " + appName_};
    return {"Bypass All", "power", Tokens::dim(), Tokens::node(),
        "Bypass every effect and the Boost for this app: releases the tap and restores the untouched OS audio path "
        "with zero added latency (Ctrl+Alt+B). Settings are kept.",
        "Bypass all effects for " + appName_};
}

// ---- Slot editor

SlotEditorModel::SlotEditorModel(kelmar::EffectSlot slot, SlotHandler onChange)
    : slot_(std::move(slot)), onChange_(std::move(onChange))
{
}

std::string SlotEditorModel::title(const kelmar::EffectSlot& slot)
{
    return EffectKindTexts::title(slot);
}

std::string SlotEditorModel::shownName() const
{
    return slot_.nickname.empty() ? title() : slot_.nickname;
}

Color SlotEditorModel::nameColor() const
{
    return slot_.bypassed ? Tokens::faint() : Tokens::text();
}

void SlotEditorModel::startRename()
{
    nickname_ = slot_.nickname;
    editingName_ = true;
}

void SlotEditorModel::commitRename()
{
    kelmar::EffectSlot updated = slot_;
    updated.nickname = nickname_;
    if (onChange_) onChange_(updated);
    editingName_ = false;
}

void SlotEditorModel::setEnabledSwitch(bool on)
{
    kelmar::EffectSlot updated = slot_;
    updated.bypassed = !on;
    if (onChange_) onChange_(updated);
}

std::vector<SlotEditorModel::HeaderItem> SlotEditorModel::headerItems(
    bool isPinned, bool pinOffered, bool windowOpen) const
{
    using Id = HeaderItem::Id;
    const std::string t = title();
    std::vector<HeaderItem> items{
        {Id::moveUp, "chevron.up", 7, Tokens::faint(), "", "Move " + t + " up"},
        {Id::moveDown, "chevron.down", 7, Tokens::faint(), "", "Move " + t + " down"},
        {Id::rename, "pencil", 8, Tokens::faint(), "Rename this effect", "Rename " + t},
    };
    if (pinOffered) {
        if (isPinned)
            items.push_back({Id::pin, "pin.fill", 8, Tokens::signal(), "Unpin from the app row",
                "Unpin " + t + " from the app row"});
        else
            items.push_back({Id::pin, "pin", 8, Tokens::faint(), "Pin as a one-click toggle on the app row",
                "Pin " + t + " to the app row"});
    }
    items.push_back({Id::enable, "", 0, Tokens::signal(), slot_.bypassed ? "Enable" : "Bypass", "Enable " + t});
    if (slot_.kind == kelmar::EffectKind::audioUnit) {
        if (windowOpen)
            items.push_back({Id::pluginWindow, "macwindow.badge.minus", 9, Tokens::signal(),
                "Close the plug-in's original window", "Close " + t + " plug-in window"});
        else
            items.push_back({Id::pluginWindow, "macwindow", 9, Tokens::signal(), "Open the plug-in's original window",
                "Open " + t + " plug-in window"});
    }
    items.push_back({Id::edit, "slider.horizontal.3", 9, Tokens::dim(), "Edit " + t, "Edit " + t});
    items.push_back({Id::remove, "xmark", 8, Tokens::faint(), "Remove", "Remove " + t});
    return items;
}

std::string SlotEditorModel::headphoneCaption()
{
    return "Profile applied. Import another from autoeq.app for different headphones.";
}

std::string SlotEditorModel::pluginButtonTitle(bool windowOpen)
{
    return windowOpen ? "Close Plug-in Window" : "Open Plug-in Window";
}

} // namespace tolvan
