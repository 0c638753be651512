#pragma once

// The global listening editor without its widgets: the working copy of the
// listening settings that every control edits, the rule for when it is
// handed to the client, the band selector and band editor, the balancer
// readouts, the status line and the plug-in slots.
//
// The working copy follows the client's stored value while no slider or
// graph handle is held; a complete edit hands the whole copy to the client
// (which stores it at once and sends it, a newer value replacing an older
// one still queued).

#include "KelmarCore/GlobalListeningSettings.hpp"
#include "TolvanAppModel/Color.hpp"

#include <QObject>

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace tolvan {

class GlobalListeningModel : public QObject {
    Q_OBJECT
public:
    using SlotChange = std::function<void(kelmar::EffectSlot&)>;
    using EditorChangeHandler = std::function<void(const kelmar::EffectSlot&)>;

    // What the editor needs of the client, the plug-in editors and time.
    struct Ports {
        // The client's stored settings (its local configuration).
        std::function<kelmar::GlobalListeningSettings()> stored;
        // Hands a whole value to the client.
        std::function<void(const kelmar::GlobalListeningSettings&)> store;
        std::function<void()> syncLocalConfig;
        std::function<void()> rescanAudioUnits;
        std::function<void(const kelmar::EffectSlot& slot, const std::string& appName, EditorChangeHandler onChange)>
            openEditor;
        std::function<void(const std::string& slotID)> closeEditor;
        // Runs `work` on the main thread `seconds` from now.
        std::function<void(double seconds, std::function<void()> work)> after;
        // A new slot id: a UUID in upper-case text.
        std::function<std::string()> newSlotID;
    };

    // The editor windows' state of the slots, as the coordinator publishes it.
    struct EditorSets {
        std::set<std::string> open;
        std::set<std::string> loading;
        std::set<std::string> failed;
    };

    struct StatusLine {
        std::string text;
        Color color;
        bool operator==(const StatusLine&) const = default;
    };

    struct BandButtonLook {
        Color text;
        Color fill;
        bool operator==(const BandButtonLook&) const = default;
    };

    static constexpr const char* appName = "Global Listening";
    static constexpr const char* initialSelection = "bell-2";
    static constexpr double editorOpenDelaySeconds = 0.18;
    // log2(20) ... log2(20000): the frequency slider's range.
    static constexpr double frequencySliderMinimum = 4.321928094887363;
    static constexpr double frequencySliderMaximum = 14.287712379549449;

    explicit GlobalListeningModel(Ports ports, QObject* parent = nullptr);

    // ---- The view's state
    const kelmar::GlobalListeningSettings& draft() const { return draft_; }
    const std::string& selectedID() const { return selectedID_; }
    bool editing() const { return editing_; }
    bool showAUBrowser() const { return showAUBrowser_; }
    void setShowAUBrowser(bool shown);

    // The view came on screen: the client rereads its configuration and the
    // working copy starts from the stored settings.
    void appear();
    // The client announced a change: a stored value different from the last
    // one seen replaces the working copy unless a control is held.
    void storedMayHaveChanged();
    // Hands the whole working copy to the client.
    void commit();
    // A slider or graph handle is held (true) or let go (false, which
    // commits).
    void setEditing(bool editing);

    // ---- Header, balancer and footer
    void setEnabled(bool enabled);
    void setBalancerEnabled(bool enabled);
    // While a slider moves: the working copy only.
    void setBalancerTarget(double dBFS);
    void setBalancerStrength(double percent);
    void resetEQ();
    StatusLine statusLine() const;
    // "-18 dBFS" for -18.7.
    static std::string targetReadout(double dBFS);
    // "42%" for 42.9.
    static std::string strengthReadout(double percent);
    // The footer's and plug-in section's accent: a deep amber in the light
    // palette, the signal colour in the dark one.
    static Color accentColor();

    // ---- Bands
    std::optional<std::size_t> selectedIndex() const;
    // Selects without committing.
    void selectBand(const std::string& id);
    void setBandEnabled(std::size_t index, bool enabled);
    // While a slider moves: the working copy only. The frequency slider's
    // value is the frequency's base-2 logarithm.
    void setBandFrequencySlider(std::size_t index, double log2Hz);
    void setBandGain(std::size_t index, double gainDB);
    void setBandQ(std::size_t index, double q);
    // The graph's edits: the bands and the selection it wrote, its editing
    // state (no commit) and its commit.
    void graphEdited(const kelmar::ListeningEQSettings& equalizer, const std::string& selectedID);
    void graphEditingChanged(bool editing);
    void graphCommitted();

    static std::string shortName(const kelmar::ListeningEQBand& band);
    static std::string bandTitle(const kelmar::ListeningEQBand& band);
    static std::string frequencyText(double hz);
    // "+3.0 dB".
    static std::string gainReadout(double gainDB);
    // "0.7".
    static std::string qReadout(double q);
    // The slider position of a frequency: its base-2 logarithm, kept on the
    // track.
    static double frequencySliderValue(double hz);
    static bool hasGain(const kelmar::ListeningEQBand& band);
    BandButtonLook bandButtonLook(const kelmar::ListeningEQBand& band) const;

    // ---- Plug-in slots
    static std::string slotName(const kelmar::EffectSlot& slot);
    static std::string slotMaker(const kelmar::EffectSlot& slot);
    bool canAddAudioUnit() const;
    // "Add plug-in": asks for a fresh list of installed effects and shows
    // the browser.
    void pressAddPlugin();
    // The browser's pick: appends a slot, commits, hides the browser and
    // opens the slot's editor a moment later.
    void pickAudioUnit(const kelmar::AUComponentKey& key);
    void addAudioUnit(const kelmar::AUComponentKey& key);
    // Applies `change` to the first slot with `slotID` and commits; nothing
    // without such a slot.
    void updateSlot(const std::string& slotID, const SlotChange& change);
    void setSlotActive(const std::string& slotID, bool active);
    // Closes its editor, removes every slot with this id and commits.
    void removeSlot(const std::string& slotID);
    // Opens (or brings to the front) the slot's editor; after a failed load
    // the failed window is closed first.
    void pressEditorButton(const std::string& slotID, const EditorSets& editors);
    bool showsSavedButOffNote() const;

    static std::string editorButtonTitle(const std::string& slotID, const EditorSets& editors);
    // "Show Name" or "Edit Name".
    static std::string editorAccessibilityLabel(const kelmar::EffectSlot& slot, const EditorSets& editors);
    // "Show Name plug-in" or "Edit Name plug-in".
    static std::string editorHelp(const kelmar::EffectSlot& slot, const EditorSets& editors);

    // What every editor opened here reports plug-in state to: it starts from
    // the client's stored settings, so it keeps working after the view that
    // opened the editor is gone (then only the client is updated).
    EditorChangeHandler editorChangeHandler() const;

Q_SIGNALS:
    // The working copy, the selection or the browser flag changed.
    void changed();

private:
    void edit(const std::function<void(kelmar::GlobalListeningSettings&)>& change, bool commitNow);
    kelmar::ListeningEQBand* band(std::size_t index);

    Ports ports_;
    kelmar::GlobalListeningSettings draft_ = kelmar::GlobalListeningSettings::off();
    std::string selectedID_ = initialSelection;
    bool editing_ = false;
    bool showAUBrowser_ = false;
    // The stored value last seen, to tell a change from a repeat.
    std::optional<kelmar::GlobalListeningSettings> seen_;
};

} // namespace tolvan
