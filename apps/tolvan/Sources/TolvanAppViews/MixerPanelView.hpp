#pragma once

// The mixer panel: service banners, header, removal notice, the SYSTEM card,
// the applications' section and the footer, each a section of its own that
// redraws only when what it shows changed. The panel lays them out, holds
// the keyboard commands and keeps rows still while a control is held.

#include "TolvanAppModel/AuxiliaryDestination.hpp"
#include "TolvanAppModel/MixerPanelModel.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace tolvan {

class PanelState;
class TolvanClient;

// What the panel asks of the rest of the application. The shell sets what
// it owns (quit, repair, the trust prompt); the defaults reach the shared
// window controllers and the desktop's URL handler.
struct MixerPanelActions {
    std::function<void(QWidget* dismissing)> togglePin;
    std::function<void(QWidget* dismissing)> toggleFullScreen;
    std::function<void(AuxiliaryDestination)> showWindow;
    std::function<void()> showSetup;
    std::function<void()> showSupport;
    std::function<void()> checkForUpdates;
    std::function<void()> quit;
    // Blocking: reinstalls and restarts the service and tells what it did;
    // run off the main thread.
    std::function<RepairOutcome()> repairService;
    // Whether `repairService` restarts the service (this copy is an
    // installed one); none: it does not.
    std::function<bool()> restartsService;
    std::function<bool()> accessibilityTrusted;
    std::function<void()> promptForAccessibility;
    std::function<void()> installVolumeKeys;
    std::function<void(const std::string& url)> openURL;
    // Popover contents; none shows a short note.
    std::function<QWidget*(QWidget* parent)> smartView;
    std::function<QWidget*(QWidget* parent)> globalListeningView;
    std::function<std::optional<std::string>()> availableUpdate;
    // The strip under the header while an update is offered (it hides
    // itself otherwise); none leaves it out.
    std::function<QWidget*(QWidget* parent)> updateBar;

    static MixerPanelActions& shared();
};

// One application of the list and what the panel offers its row: whether
// and how it moves in the custom order, and the arrange mode.
struct AppRowInputs {
    AppLiveStatus app;
    bool pinned = false;
    bool selected = false;
    // The panel asks for two-line rows.
    bool compact = false;
    bool canMoveToTop = false;
    bool canMoveUp = false;
    bool canMoveDown = false;
    std::function<void()> onMoveToTop;
    std::function<void()> onMoveUp;
    std::function<void()> onMoveDown;
    // Selects the row and turns arrange mode on.
    std::function<void()> onArrange;
};
using AppRowFactory = std::function<QWidget*(const AppRowInputs&, TolvanClient&, QWidget* parent)>;
AppRowFactory& appRowFactory();

class AppsSectionView;
class PanelFooterView;
class PanelHeaderView;
class PanelSection;
class PointerAnchor;
class RemovalNoticeView;
class ServiceBannersView;
class SystemCardView;

class MixerPanelView : public QWidget {
    Q_OBJECT
public:
    explicit MixerPanelView(TolvanClient& client, QWidget* parent = nullptr);
    ~MixerPanelView() override;

    // The grip's actions: present only in the menu-bar window.
    void setResizeActions(std::optional<ResizeGripTracker::Actions> actions);
    void setAdaptiveCompact(bool compact);

    // The panel's own state, for the shell and tests.
    bool showAllApps() const;
    void setShowAllApps(bool value);
    std::string orderMode() const;
    void setOrderMode(const std::string& raw);
    bool arranging() const;
    void setArranging(bool value);
    void setSearch(const std::string& text);
    // Redraws what changed now, instead of on the next turn of the event loop.
    void refreshNow();

    // Plain-text items dropped on an application's row or on a "PLAYING"
    // chip; false when refused.
    bool dropOnRow(const std::string& target, const std::vector<std::string>& items);
    bool dropOnChip(const std::string& chipID, const std::vector<std::string>& items);

    // The keyboard commands.
    void selectFavorite(int n);
    void moveSelection(int step);
    void toggleSelectedFX();
    void toggleSelectedChainBypass();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void scheduleRefresh();
    void installShortcuts();
    std::vector<PanelSection*> sections() const;

    TolvanClient& client_;
    PanelState& panelState_;
    bool adaptiveCompact_ = false;
    bool refreshQueued_ = false;

    QVBoxLayout* layout_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    ServiceBannersView* banners_ = nullptr;
    PanelHeaderView* header_ = nullptr;
    RemovalNoticeView* notice_ = nullptr;
    SystemCardView* system_ = nullptr;
    AppsSectionView* apps_ = nullptr;
    PanelFooterView* footer_ = nullptr;
    PointerAnchor* anchor_ = nullptr;
    // The effects strips open when the rows were last drawn.
    std::set<std::string> stripsShown_;
};

} // namespace tolvan
