#pragma once

// The panel's applications section: onset trail, "JUST NOW" and "PLAYING"
// strips, the live or custom-ordered list with arrange mode and Solo, the
// discovery cards, or the all-applications list with its search.

#include "TolvanAppViews/AppsSectionAllApps.hpp"
#include "TolvanAppViews/AppsSectionDiscovery.hpp"
#include "TolvanAppViews/AppsSectionMainCard.hpp"
#include "TolvanAppViews/AppsSectionStrips.hpp"
#include "TolvanAppViews/PanelSection.hpp"

#include "TolvanAppModel/MixerPanelModel.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvan {

class PanelState;
class TolvanClient;

// The section holds the order mode, arrange mode, which list shows and the
// scroll target; its parts (the strips, the main card, the discovery cards,
// the all-applications list) are collaborators of their own that reach it
// through their small ports.
class AppsSectionView : public PanelSection,
                        private AppsSectionStrips::Host,
                        private AppsSectionMainCard::Host,
                        private AppsSectionDiscovery::Host,
                        private AppsSectionAllApps::Host {
    Q_OBJECT
public:
    // `reveal` redraws the panel and scrolls its body to an application's row.
    AppsSectionView(TolvanClient& client, PanelState& panelState, std::function<void(const std::string&)> reveal,
                    QWidget* parent = nullptr);
    ~AppsSectionView() override;

    bool showAllApps() const { return showAllApps_; }
    void setShowAllApps(bool value);
    std::string orderMode() const { return orderMode_; }
    void setOrderMode(const std::string& raw) override;
    bool arranging() const override { return arranging_; }
    void setArranging(bool value) override;
    void setSearch(const std::string& text);
    void setAdaptiveCompact(bool compact);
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
    AppOrderMode mode() const override { return AppOrderModes::fromStored(orderMode_); }
    void requestRefresh() override;
    void redrawWhole() override;
    void showInMyOrder(const std::string& id) override;
    void showRestored(const std::string& id) override;
    QWidget* buildMixerMode();

    TolvanClient& client_;
    PanelState& panelState_;
    std::function<void(const std::string&)> reveal_;
    bool showAllApps_ = false;
    bool arranging_ = false;
    std::string orderMode_ = "live";
    std::optional<std::string> lastScrollTarget_;
    std::unique_ptr<AppsSectionStrips> strips_;
    std::unique_ptr<AppsSectionMainCard> mainCard_;
    std::unique_ptr<AppsSectionDiscovery> discovery_;
    std::unique_ptr<AppsSectionAllApps> allApps_;
    // The mixer mode's parts that redraw on their own, in their order down the section.
    std::vector<QPointer<PanelSection>> mixerParts_;
};

} // namespace tolvan
