#pragma once

// The floating panel: the detachable mixer window that stays above other
// windows, is kept (only hidden) when closed, can fill its screen's visible
// area, be resized by its edges or the mixer's grip, and be fitted to the
// rows. Its open state and content height live in the configuration's UI
// preferences; its frame under "TolvanFloatingPanel" in the defaults.

#include "TolvanAppModel/PanelGeometry.hpp"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <optional>

namespace tolvan {

class MixerRootView;

class FloatingPanelWindow : public QWidget {
    Q_OBJECT
public:
    FloatingPanelWindow();
    MixerRootView* root() const { return root_; }

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    MixerRootView* root_ = nullptr;
};

class FloatingPanelController {
public:
    static constexpr const char* frameName = "TolvanFloatingPanel";

    static FloatingPanelController& shared();

    void show();
    void toggle(QWidget* dismissing = nullptr);
    void toggleFullScreen(QWidget* dismissing = nullptr);
    void resize(Size translation);
    void finishResize();
    void fitToContent();
    // Moves and shrinks a window into the visible area of the screen it mostly covers.
    static void fitOnScreen(QWidget& window);

    FloatingPanelWindow* panel() const { return panel_; }
    bool isFullScreen() const { return restoreFrame_.has_value(); }

    // The window's notifications.
    void liveResizeEnded();
    void willClose();
    void compactChanged(bool compact);

private:
    void leaveFullScreenWithoutAnimation();
    void saveFrame();

    QPointer<FloatingPanelWindow> panel_;
    std::optional<QRect> restoreFrame_;
    std::optional<QRect> resizeStartFrame_;
    bool lastCompact_ = false;
};

} // namespace tolvan
