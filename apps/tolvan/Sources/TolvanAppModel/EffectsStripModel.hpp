#pragma once

// The effects strip of one application and the editor of one of its slots,
// without their widgets: what each shows (names, texts, colours, menu
// entries) and every edit, turned into a whole new chain or request.
//
// The strip keeps no copy of the chain: each edit reads the application's
// stored record afresh through `Ports::record` and hands a complete chain to
// `Ports::setChain`, which changes the client's local copy at once.

#include "KelmarCore/AUComponentKey.hpp"
#include "KelmarCore/ChainSettings.hpp"
#include "KelmarCore/EffectSlot.hpp"
#include "TolvanAppModel/Color.hpp"
#include "TolvanAppModel/StableMenuEntry.hpp"
#include "TolvanCore/AppAudioState.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvan {

class AudioUnitEditorCoordinator;
class TolvanClient;
struct TolvanRequest;

using SlotHandler = std::function<void(const kelmar::EffectSlot& slot)>;

class EffectsStripModel {
public:
    // Everything the strip reaches outside itself.
    struct Ports {
        // The application's stored record (or its defaults), read afresh.
        std::function<AppAudioState()> record;
        std::function<void(const kelmar::ChainSettings& chain)> setChain;
        std::function<void(const TolvanRequest& request)> send;
        std::function<void()> syncLocalConfigSoon;
        std::function<void()> rescanAudioUnits;
        // The open panel for a headphone profile; none when cancelled.
        std::function<std::optional<std::filesystem::path>()> chooseProfileFile;
        // A failure the person should read, shown in the client's banner.
        std::function<void(const std::string& text)> reportFailure;
        // The plug-in editor windows.
        std::function<void(const kelmar::EffectSlot& slot, SlotHandler onChange)> openEditor;
        std::function<void(const std::string& slotID)> closeEditor;
        // Runs `work` on the main thread `seconds` from now.
        std::function<void(double seconds, std::function<void()> work)> after;
        // A new slot id: a random UUID's upper-case text.
        std::function<std::string()> newSlotID;
    };

    // The ports of the running application: the client, the shared editor
    // coordinator and a file dialog run by `chooseFile`.
    static Ports clientPorts(TolvanClient& client, const std::string& appID, const std::string& appName,
        std::function<std::optional<std::filesystem::path>()> chooseFile);

    EffectsStripModel(std::string appID, std::string appName, Ports ports);

    const std::string& appID() const { return appID_; }
    // A change handler that puts a slot into the chain and needs nothing of
    // this strip, for windows that may outlive it.
    SlotHandler detachedReplace() const;
    const std::string& appName() const { return appName_; }
    AppAudioState record() const;
    kelmar::ChainSettings chain() const { return record().chain; }
    bool isPinned(const std::string& slotID) const;

    // ---- The add menu
    static std::vector<StableMenuEntry> addEffectMenuEntries();
    void handleAddMenuSelection(const std::string& id);
    bool showAUBrowser() const { return showAUBrowser_; }
    // The popover was dismissed.
    void dismissAUBrowser() { showAUBrowser_ = false; }
    // The browser's pick: adds the slot and opens its window shortly after.
    void pickAudioUnit(const kelmar::AUComponentKey& key);

    // ---- Edits
    void add(kelmar::EffectKind kind, std::vector<std::uint8_t> settings,
        std::optional<kelmar::AUComponentKey> component = std::nullopt);
    void addAudioUnit(const kelmar::AUComponentKey& key);
    void replace(const kelmar::EffectSlot& slot);
    void remove(const std::string& slotID);
    void move(const std::string& slotID, bool up);
    void togglePin(const std::string& slotID);
    void toggleBypassAll();
    void restore();
    void selectBoost(double step);
    void importHeadphoneProfile();

    // ---- What the strip shows
    static constexpr double bypassedOpacity = 0.45;
    static double rowOpacity(const kelmar::ChainSettings& chain) { return chain.bypassed ? bypassedOpacity : 1.0; }
    // "100%" ... "400%".
    static std::string boostStepTitle(double step);
    static bool boostStepSelected(const kelmar::ChainSettings& chain, double step);
    std::string addMenuAccessibility() const { return "Add plug-in or effect to " + appName_; }
    static constexpr const char* addMenuHelp = "Add an effect or LV2 plug-in";
    static constexpr const char* addMenuTitle = "Add Plug-in or Effect";
    static constexpr const char* boostTitle = "Boost (always last)";
    static constexpr const char* bannerText = "Every effect and the Boost are bypassed \u00b7 direct \u00b7 0 ms";
    static constexpr const char* restoreHelp = "Re-enable this app's effects chain";
    std::string restoreAccessibility() const { return "Restore effects for " + appName_; }

    struct BypassAllLook {
        std::string title;
        std::string symbol;
        Color text;
        Color background;
        std::string help;
        std::string accessibility;
    };
    BypassAllLook bypassAllLook(bool bypassed) const;

    // The largest profile file read; anything longer is refused.
    static constexpr std::uintmax_t profileFileLimit = 1024 * 1024;
    static constexpr const char* openPanelMessage = "Choose an AutoEq ParametricEQ.txt profile";

private:
    kelmar::EffectSlot makeSlot(kelmar::EffectKind kind, std::vector<std::uint8_t> settings,
        std::optional<kelmar::AUComponentKey> component) const;
    void sendChain(const kelmar::ChainSettings& chain);

    std::string appID_;
    std::string appName_;
    Ports ports_;
    bool showAUBrowser_ = false;
};

// One slot of the strip: its header row and which editor opens under it.
class SlotEditorModel {
public:
    SlotEditorModel(kelmar::EffectSlot slot, SlotHandler onChange);

    const kelmar::EffectSlot& slot() const { return slot_; }
    // A new value from the strip; the view states stay.
    void setSlot(kelmar::EffectSlot slot) { slot_ = std::move(slot); }

    // The slot's kind as a name (EffectKindTexts); never the nickname.
    static std::string title(const kelmar::EffectSlot& slot);
    std::string title() const { return title(slot_); }
    // The nickname when there is one, else the title.
    std::string shownName() const;
    Color nameColor() const;

    bool editingName() const { return editingName_; }
    const std::string& nickname() const { return nickname_; }
    void setNickname(std::string text) { nickname_ = std::move(text); }
    void startRename();
    // The field's text as typed; empty clears the nickname.
    void commitRename();

    // The switch is on while the slot is not bypassed.
    bool enabledSwitch() const { return !slot_.bypassed; }
    void setEnabledSwitch(bool on);

    bool expanded() const { return expanded_; }
    void toggleExpanded() { expanded_ = !expanded_; }

    // One control of the header row, left to right.
    struct HeaderItem {
        enum class Id { moveUp, moveDown, rename, pin, enable, pluginWindow, edit, remove };
        Id id;
        std::string symbol; // empty for the switch
        double pointSize = 0;
        Color tint;
        std::string help;
        std::string accessibility;
    };
    // The items that show, given the pin state, whether a pin button is
    // offered and whether the slot's plug-in window is open.
    std::vector<HeaderItem> headerItems(bool isPinned, bool pinOffered, bool windowOpen) const;

    // The texts of the editors under the header (chosen by kind in the
    // views' SlotEditorView::showEditor).
    static std::string headphoneCaption();
    static std::string pluginButtonTitle(bool windowOpen);
    static constexpr const char* pluginCaption = "Its controls in a window of their own \u00b7 settings saved with Scenes";

private:
    kelmar::EffectSlot slot_;
    SlotHandler onChange_;
    bool editingName_ = false;
    std::string nickname_;
    bool expanded_ = false;
};

} // namespace tolvan
