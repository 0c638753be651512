#pragma once

// The row widget of AppRowView, shared by the files that build it:
// AppRowView (its line, controls and actions) and AppRowMenus (its boost and
// output menus and its context menu).

#include "TolvanAppViews/AppRowControls.hpp"
#include "TolvanAppViews/MixerPanelView.hpp"

#include "TolvanAppModel/AppRowModel.hpp"

#include <QPointer>
#include <QWidget>

#include <string>
#include <vector>

class QLabel;
class QMenu;

namespace tolvan {

class MixerFaderView;
class TolvanClient;

namespace approw {

class AppRowWidget : public QWidget {
public:
    AppRowWidget(const AppRowInputs& in, TolvanClient& client, QWidget* parent);

    // What decides the row's controls and lines; anything else is drawn in place.
    static std::string layoutSignature(const AppRowInputs& in, TolvanClient& client);

    // Takes new inputs in place: the level, mute, state texts, selection and
    // the panel's order actions. False when the row must be laid out anew.
    bool apply(const AppRowInputs& in);

    QMenu* contextMenu();

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override { hoverChanged(); }
    void leaveEvent(QEvent*) override { hoverChanged(); }
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void hoverChanged();

    // -- Pieces

    QWidget* favoriteButton(QWidget* parent);
    QWidget* dragHandle(QWidget* parent);
    QWidget* identityBlock(TolvanClient& client, QWidget* parent);
    QWidget* volumeControls(const TolvanStatus& status, QWidget* parent);
    static ControlLook muteLook(const AppLiveStatus& app);
    void configureFader();
    QWidget* boostMenu(QWidget* parent);
    QWidget* redirectMenu(const TolvanStatus& status, const TolvanConfig& config, QWidget* parent);
    QWidget* soloSlot(const TolvanStatus& status, QWidget* parent);
    static ControlLook soloLook(const RowButton& solo);
    QWidget* bypassSlot(QWidget* parent);
    QWidget* effectsButton(const AppAudioState& stored, bool stripOpen, QWidget* parent);
    QWidget* removeButton(QWidget* parent);
    QWidget* pinnedChipsRow(const AppAudioState& stored);
    static void describe(QWidget* w, const RowButton& b);

    // -- Menu

    RowMenuInputs rowMenuInputs() const;
    void buildMenu(QMenu& menu, const std::vector<RowMenuItem>& items);
    void chooseMenuItem(const std::string& id, bool checked);

    // -- Actions

    void toggleFavorite();
    void toggleChip(const std::string& slotID);
    void setFXOpen(bool open);

    struct ShownLine {
        QWidget* holder;
        QLabel* icon;
        QLabel* text;
    };

    AppRowInputs in_;
    QPointer<TolvanClient> client_;
    bool compact_ = false;
    std::string layout_;
    std::vector<ShownLine> lines_;
    TapButton* mute_ = nullptr;
    TapButton* solo_ = nullptr;
    MixerFaderView* fader_ = nullptr;
    QLabel* readout_ = nullptr;
    QPointer<QWidget> handle_;
};

} // namespace approw
} // namespace tolvan
