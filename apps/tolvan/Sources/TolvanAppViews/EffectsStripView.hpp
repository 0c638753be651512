#pragma once

// The effects strip of one application, shown under its row: one slot
// editor per effect of the chain, the add menu with the plug-in browser,
// Bypass All, the Boost steps and, while the chain is bypassed, a banner
// with Restore. It keeps no copy of the chain: it redraws from the client's
// local copy whenever the client announces a change, keeping each slot
// editor (and what it is editing) for as long as its slot exists.

#include "KelmarCore/EffectSlot.hpp"
#include "TolvanAppModel/EffectsStripModel.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tolvan {

class SlotKindEditor;
class TolvanClient;

namespace effects {
class MiniSwitch;
class RoundedSurface;
}

class SlotEditorView : public QWidget {
public:
    // `onTogglePin` absent: no pin button.
    SlotEditorView(TolvanClient& client, const kelmar::EffectSlot& slot, std::string appName, bool isPinned,
        SlotHandler onChange, std::function<void()> onRemove, std::function<void(bool up)> onMove,
        std::function<void()> onTogglePin, QWidget* parent = nullptr);
    ~SlotEditorView() override;

    // A newer slot value from the strip; names, switch and pin follow it,
    // the open editor keeps what it is editing.
    void setSlot(const kelmar::EffectSlot& slot, bool isPinned);
    SlotEditorModel& model() { return model_; }
    SlotKindEditor* kindEditor() const { return editor_; }
    void toggleExpanded();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void buildHeader();
    void showEditor();
    void togglePluginWindow();
    bool windowOpen() const;

    QPointer<TolvanClient> client_;
    SlotEditorModel model_;
    std::string appName_;
    bool isPinned_;
    SlotHandler onChange_;
    std::function<void()> onRemove_;
    std::function<void(bool)> onMove_;
    std::function<void()> onTogglePin_;
    QWidget* header_ = nullptr;
    SlotKindEditor* editor_ = nullptr;
    QWidget* pluginEditor_ = nullptr;
    QVBoxLayout* column_ = nullptr;
};

class EffectsStripView : public QWidget {
public:
    // The strip of the running application.
    EffectsStripView(TolvanClient& client, const std::string& appID, const std::string& appName,
        QWidget* parent = nullptr);
    // The strip over other ports (tests, pictures); `client` still supplies
    // the equaliser's presets and the plug-in list.
    EffectsStripView(TolvanClient& client, const std::string& appID, const std::string& appName,
        EffectsStripModel::Ports ports, QWidget* parent = nullptr);
    ~EffectsStripView() override;

    EffectsStripModel& model() { return *model_; }
    // Draws the chain as the local copy holds it now.
    void refresh();
    SlotEditorView* slotEditor(const std::string& slotID) const;
    // The add menu's choice, as if picked from the menu.
    void chooseAddMenuEntry(const std::string& id);
    QWidget* browserPopover() const { return browser_; }
    // The palette the strip was drawn in.
    const std::string& builtLook() const { return builtLook_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void build();
    void refreshBypass(const kelmar::ChainSettings& chain);

    QPointer<TolvanClient> client_;
    std::unique_ptr<EffectsStripModel> model_;
    QWidget* slotsBox_ = nullptr;
    QVBoxLayout* slotsLayout_ = nullptr;
    QWidget* addRow_ = nullptr;
    QPushButton* bypassAll_ = nullptr;
    QWidget* footer_ = nullptr;
    std::vector<QPushButton*> boostSteps_;
    QWidget* banner_ = nullptr;
    std::map<std::string, SlotEditorView*> editors_;
    std::vector<std::string> order_;
    QPointer<QWidget> browser_;
    bool shownBypassed_ = false;
    bool refreshQueued_ = false;
    std::string builtLook_; // the palette and tint it was built in
    bool everShown_ = false;
};

// The strip of `appID`, moved from an earlier row of the same application
// when there is one drawn in the current palette, so that what its editors
// are editing survives the panel rebuilding its rows.
EffectsStripView* effectsStripFor(TolvanClient& client, const std::string& appID, const std::string& appName);

// The application's effects views: the rows' strips and the plug-in editor
// coordinator (owned by `owner`). Once, at start.
void installEffectsViews(QObject* owner);

} // namespace tolvan
