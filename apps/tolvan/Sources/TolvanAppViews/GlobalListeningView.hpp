#pragma once

// The editor of the system-wide listening stage, shown in a popover from
// the panel's footer: the on/off switch, the response graph, the band
// selector and band editor, the volume balancer, the global plug-in slots
// and the footer with "Reset EQ" and the status line. A thin view over
// GlobalListeningModel: it redraws from the model's working copy and hands
// every user action to it.

#include "KelmarCore/AUComponentKey.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tolvan {

class ControlRow;
class GlobalListeningModel;
class ListeningGraphView;
class ToggleSwitch;
class TolvanClient;

class GlobalListeningView : public QWidget {
    Q_OBJECT
public:
    // The picker of installed effect plug-ins shown under "Add plug-in":
    // a widget for `parent` that calls `onPick` with the chosen effect.
    using BrowserFactory = std::function<QWidget*(QWidget* parent, TolvanClient& client,
        std::function<void(const kelmar::AUComponentKey&)> onPick)>;
    static BrowserFactory& browserFactory();

    explicit GlobalListeningView(TolvanClient& client, QWidget* parent = nullptr);
    ~GlobalListeningView() override;

    GlobalListeningModel& model() { return *model_; }
    // The browser's popover while it is shown.
    QWidget* browserPopover() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildBalancer();
    QWidget* buildPlugins();
    QWidget* buildFooter();
    void refresh();
    void refreshBands();
    void rebuildCard();
    void refreshCard();
    void refreshSlots();
    void restyle();
    void showBrowser();
    // A label whose colour follows the palette: dim or text.
    QLabel* tinted(QLabel* label, bool dim);

    TolvanClient& client_;
    GlobalListeningModel* model_ = nullptr;
    bool appeared_ = false;
    bool styledLight_ = false;

    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    ToggleSwitch* processing_ = nullptr;
    ListeningGraphView* graph_ = nullptr;
    QWidget* bandRow_ = nullptr;
    std::vector<QPushButton*> bandButtons_;
    std::vector<std::string> bandIDs_;
    QFrame* card_ = nullptr;
    QVBoxLayout* cardSlot_ = nullptr;
    // What the card was built for: band index and kind.
    int cardIndex_ = -1;
    int cardKind_ = -1;
    QLabel* cardTitle_ = nullptr;
    QCheckBox* cardEnabled_ = nullptr;
    ControlRow* frequency_ = nullptr;
    ControlRow* gain_ = nullptr;
    ControlRow* width_ = nullptr;
    ToggleSwitch* balance_ = nullptr;
    ControlRow* target_ = nullptr;
    ControlRow* strength_ = nullptr;
    QPushButton* addPlugin_ = nullptr;
    QLabel* offNote_ = nullptr;
    QWidget* slotList_ = nullptr;
    std::vector<std::string> slotKeys_;
    QPushButton* resetEQ_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* browser_ = nullptr;
    std::vector<std::pair<QLabel*, bool>> tintedLabels_;
};

} // namespace tolvan
