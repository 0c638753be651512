#pragma once

// The applications section's main card: its title and count, the empty
// text or the column header, the arrange rows while arranging, and the
// applications' rows, which it keeps while their application stays listed
// and brings up to date in place.

#include "TolvanAppViews/AppsSectionListState.hpp"

#include "TolvanAppModel/MixerPanelModel.hpp"

#include <QObject>
#include <QPointer>

#include <map>
#include <string>
#include <vector>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace tolvan {

class PanelSection;
class PanelState;
class TolvanClient;

class AppsSectionMainCard : public QObject {
    Q_OBJECT
public:
    // What else the main card uses of the section it stands in.
    class Host : public AppsSectionListState {
    public:
        virtual void setArranging(bool value) = 0;

    protected:
        ~Host() = default;
    };

    AppsSectionMainCard(TolvanClient& client, PanelState& panelState, Host& host);
    ~AppsSectionMainCard() override;

    // The card, new and without rows: `refresh` lays them out.
    QWidget* build();
    // Brings the card's title, count, header and rows up to date.
    void refresh();
    void setAdaptiveCompact(bool compact) { adaptiveCompact_ = compact; }
    // An application's row in the list, when shown.
    QWidget* row(const std::string& id) const;
    // Applications dropped on a row.
    bool dropOnRow(const std::string& target, const std::vector<std::string>& items);

private:
    QWidget* buildCardTop();
    QWidget* buildArrangeRows();
    void refreshRows(const std::vector<AppLiveStatus>& apps);

    TolvanClient& client_;
    PanelState& panelState_;
    Host& host_;
    bool adaptiveCompact_ = false;
    // The card's parts, each redrawn on its own.
    QPointer<PanelSection> cardTop_;
    QPointer<PanelSection> arrangeList_;
    QPointer<QLabel> cardTitle_;
    QPointer<QLabel> cardCount_;
    QPointer<QWidget> rowList_;
    QVBoxLayout* rowLayout_ = nullptr;
    // The rows by bundle identifier, kept while their application is listed.
    std::map<std::string, QPointer<QWidget>> holders_;
};

} // namespace tolvan
