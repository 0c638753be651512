#pragma once

// The menu-bar extra: a status item showing the menu-bar icon, whose click
// opens the mixer in a borderless window below it at the stored or default
// size; the window closes when it loses focus. Where no status area exists
// the application shows the floating panel instead.

#include "TolvanAppModel/MenuBarIcon.hpp"
#include "TolvanAppModel/PanelGeometry.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QSystemTrayIcon;

namespace tolvan {
class MixerRootView;
struct TolvanStatus;
struct UIPreferences;

// The icon's inputs from the shown status now.
MenuBarIconInputs menuBarIconInputs(const TolvanStatus& status);

// Where the window goes: centred below the status item, kept on its screen.
QRect menuBarWindowPlacement(QSize size, const QRect& statusItem, const QRect& screen);
} // namespace tolvan

// Named as the platform names this window's class, so the surfaces rule
// recognises it.
class MenuBarExtraWindow : public QWidget {
    Q_OBJECT
public:
    MenuBarExtraWindow();
    tolvan::MixerRootView* root() const { return root_; }
    // The size the body shows now (stored, default or live).
    tolvan::Size shownSize() const;
    void applyShownSize();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void resizeMenu(tolvan::Size translation);
    void finishMenuResize();
    void fitMenu();

    tolvan::MixerRootView* root_ = nullptr;
    std::optional<tolvan::Size> liveSize_;
    std::optional<tolvan::Size> resizeStart_;
};

namespace tolvan {

class MenuBarExtra {
public:
    MenuBarExtra();
    ~MenuBarExtra();

    // False where no status area exists (offscreen, a desktop without one).
    bool available() const;
    void updateIcon();
    void toggleWindow();
    // Opens the mixer under the status item; an open one stays.
    void openWindow();
    // Shows where the mixer is: a note from the status item, or, where there
    // is none, the floating panel itself.
    void showWhereTheMixerIs();
    // The status item's own menu (its secondary click): Open, Settings, Quit.
    static std::unique_ptr<QMenu> makeMenu(std::function<void()> open);
    MenuBarExtraWindow* window() const { return window_; }

private:
    // Hands the shown status to the shared icon model, which announces only
    // a change of what the icon shows.
    void statusChanged();

    // The menu outlives the icon that shows it.
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    QPointer<MenuBarExtraWindow> window_;
    std::optional<MenuBarIconStyle> drawnStyle_;
};

} // namespace tolvan
