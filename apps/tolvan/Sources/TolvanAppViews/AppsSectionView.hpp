#pragma once

// The panel's applications section: onset trail, "JUST NOW" and "PLAYING"
// strips, the live or custom-ordered list with arrange mode and Solo, the
// discovery cards, or the all-applications list with its search.

#include "TolvanAppViews/PanelSection.hpp"

#include "TolvanAppModel/MixerPanelModel.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace tolvan {

class PanelState;
class SoundTrailClock;
class TolvanClient;

class AppsSectionView : public PanelSection {
    Q_OBJECT
public:
    // `reveal` redraws the panel and scrolls its body to an application's row.
    AppsSectionView(TolvanClient& client, PanelState& panelState, std::function<void(const std::string&)> reveal,
                    QWidget* parent = nullptr);
    ~AppsSectionView() override;

    bool showAllApps() const { return showAllApps_; }
    void setShowAllApps(bool value);
    std::string orderMode() const { return orderMode_; }
    void setOrderMode(const std::string& raw);
    bool arranging() const { return arranging_; }
    void setArranging(bool value);
    void setSearch(const std::string& text);
    void setAdaptiveCompact(bool compact) { adaptiveCompact_ = compact; }
    // Takes the stored order mode when it changed elsewhere.
    void reloadOrderMode();

    // An application's row in the list, when shown.
    QWidget* row(const std::string& id) const;
    // A button of the list is held down: redrawing now would lose its click.
    bool buttonHeld() const;
    void scrollToTarget();

    bool dropOnRow(const std::string& target, const std::vector<std::string>& items);
    bool dropOnChip(const std::string& chipID, const std::vector<std::string>& items);
    void selectFavorite(int n);
    void moveSelection(int step);

protected:
    std::string signature() const override;
    QWidget* build() override;
    void refreshContent() override;

private:
    AppOrderMode mode() const { return AppOrderModes::fromStored(orderMode_); }
    QWidget* buildMixerMode();
    QWidget* buildTrail();
    QWidget* chip(const AppLiveStatus& app, Color accent, bool draggable);
    QWidget* buildJustNow();
    QWidget* buildPlaying();
    QWidget* buildModeHeader();
    QWidget* buildSoloGroup();
    QWidget* buildMainCard();
    QWidget* buildCardTop();
    QWidget* buildArrangeRows();
    QWidget* buildDiscovery();
    void refreshMainCard();
    void refreshRows(const std::vector<AppLiveStatus>& apps);
    QWidget* buildAllAppsList();
    void revealInMyOrder(const std::string& id);
    void restored(const std::string& id);

    TolvanClient& client_;
    PanelState& panelState_;
    std::function<void(const std::string&)> reveal_;
    std::unique_ptr<SoundTrailClock> clock_;
    bool adaptiveCompact_ = false;
    bool showAllApps_ = false;
    bool arranging_ = false;
    bool removedOnly_ = false;
    std::string orderMode_ = "live";
    std::string search_;
    std::optional<std::string> lastScrollTarget_;
    QWidget* allAppsHeader_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    // The mixer mode's parts, each redrawn on its own.
    std::vector<QPointer<PanelSection>> mixerParts_;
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
