#pragma once

// The mixer panel: service banners, header, removal notice, the SYSTEM card,
// the applications' section (onset trail, "JUST NOW" and "PLAYING" strips,
// the live or custom-ordered list with arrange mode and Solo, or the
// all-applications list with its search) and the footer. A thin view over
// the client and the derivations of MixerPanelModel: it redraws a part only
// when what that part shows changed.

#include "TolvanAppModel/AuxiliaryDestination.hpp"
#include "TolvanAppModel/MixerPanelModel.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace tolvan {

class PanelState;
class SoundTrailClock;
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
    // Blocking: reinstalls and restarts the service; run off the main thread.
    std::function<bool()> repairService;
    std::function<bool()> accessibilityTrusted;
    std::function<void()> promptForAccessibility;
    std::function<void()> installVolumeKeys;
    std::function<void(const std::string& url)> openURL;
    // Popover contents; none shows a short note.
    std::function<QWidget*(QWidget* parent)> smartView;
    std::function<QWidget*(QWidget* parent)> globalListeningView;
    std::function<std::optional<std::string>()> availableUpdate;
    // The strip above the footer while an update is offered (it hides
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

class MixerPanelView : public QWidget {
    Q_OBJECT
public:
    explicit MixerPanelView(TolvanClient& client, QWidget* parent = nullptr);
    ~MixerPanelView() override;

    // The grip's actions: present only in the menu-bar window.
    void setResizeActions(std::optional<ResizeGripTracker::Actions> actions);
    void setAdaptiveCompact(bool compact);

    // The panel's own state, for the shell and tests.
    bool showAllApps() const { return showAllApps_; }
    void setShowAllApps(bool value);
    std::string orderMode() const { return orderMode_; }
    void setOrderMode(const std::string& raw);
    bool arranging() const { return arranging_; }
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
    enum class Part { banners, header, notice, system, apps, footer };

    void scheduleRefresh();
    void refreshPart(Part part, const std::string& signature, const std::function<QWidget*()>& build);
    void scrollToTarget();
    void installShortcuts();
    void repair();
    QWidget* buildBanners();
    QWidget* buildHeader();
    QWidget* buildNotice();
    QWidget* buildSystem();
    QWidget* buildApps();
    QWidget* buildMixerMode();
    QWidget* buildAllAppsList();
    QWidget* buildFooter();
    std::string appsSignature() const;
    AppOrderMode mode() const { return AppOrderModes::fromStored(orderMode_); }
    void revealInMyOrder(const std::string& id);
    void restored(const std::string& id);

    TolvanClient& client_;
    PanelState& panelState_;
    std::unique_ptr<SoundTrailClock> clock_;
    std::optional<ResizeGripTracker::Actions> resizeActions_;
    std::shared_ptr<ResizeGripTracker> grip_;
    bool adaptiveCompact_ = false;
    bool showAllApps_ = false;
    bool arranging_ = false;
    bool repairing_ = false;
    bool removedOnly_ = false;
    bool refreshQueued_ = false;
    std::string orderMode_ = "live";
    std::string search_;
    std::optional<std::string> lastScrollTarget_;

    QVBoxLayout* layout_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* bodyLayout_ = nullptr;
    QWidget* allAppsHeader_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    std::map<Part, QPointer<QWidget>> parts_;
    std::map<Part, std::string> signatures_;
    std::map<std::string, QPointer<QWidget>> rowsByID_;
};

} // namespace tolvan
