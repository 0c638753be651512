#include "TolvanAppViews/FloatingPanelController.hpp"

#include "TolvanAppViews/LiveResizeTracker.hpp"
#include "TolvanAppViews/MixerRootView.hpp"
#include "TolvanAppViews/ScreenFrames.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppModel/PanelState.hpp"
#include "TolvanAppModel/ShellClient.hpp"
#include "TolvanAppModel/ShellDefaults.hpp"
#include "TolvanAppModel/TolvanClient.hpp"
#include "TolvanCore/MixerWindowSizing.hpp"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace tolvan {

namespace {

const QSize maximumContent = kit::qSize(FloatingPanelGeometry::maximumContent);

} // namespace

FloatingPanelWindow::FloatingPanelWindow() : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint)
{
    setObjectName("tolvan.floating-panel");
    setWindowTitle("Tolvan");
    setMinimumSize(kit::qSize(FloatingPanelGeometry::minimumContent));
    setMaximumSize(maximumContent);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    root_ = new MixerRootView(this);
    layout->addWidget(root_);
    root_->setResizeActions({[](Size t) { FloatingPanelController::shared().resize(t); },
        [] { FloatingPanelController::shared().finishResize(); },
        [] { FloatingPanelController::shared().fitToContent(); }});
    kit::closeOnKeys(this, {QKeySequence(Qt::Key_Escape)});
    new LiveResizeTracker(
        this, [] { PanelState::shared().setLiveResizing(true); },
        [] { FloatingPanelController::shared().liveResizeEnded(); });
}

void FloatingPanelWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    // The panel is neither minimised nor maximised, and fills its screen
    // only by its own full screen. Qt tells the window manager so, but some
    // frame every resizable window with both buttons regardless (openbox
    // ignores those hints): what they do is undone at once.
    constexpr Qt::WindowStates refused = Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen;
    if (!(windowState() & refused)) return;
    QTimer::singleShot(0, this, [this, refused] {
        if (!(windowState() & refused)) return;
        setWindowState(windowState() & ~refused);
        if (isVisible()) raise();
    });
}

void FloatingPanelWindow::closeEvent(QCloseEvent* event)
{
    FloatingPanelController::shared().willClose();
    event->accept(); // hides; the window is kept for the next show
}

FloatingPanelController& FloatingPanelController::shared()
{
    static FloatingPanelController controller;
    return controller;
}

void FloatingPanelController::show()
{
    ShellClient* client = ShellShared::client;
    if (client == nullptr) return;
    if (!panel_) {
        const auto ui = client->ui();
        const Size size = FloatingPanelGeometry::firstSize(ScreenFrames::mainVisibleFrame(), ui.compactWindow, ui.windowHeight);
        panel_ = new FloatingPanelWindow;
        if (auto saved = ShellDefaults::savedFrame(frameName)) {
            panel_->setGeometry(QRect(int(saved->x), int(saved->y), int(saved->width), int(saved->height)));
        } else {
            panel_->resize(kit::qSize(size));
            if (const QScreen* screen = QGuiApplication::primaryScreen()) {
                QRect frame(QPoint(), panel_->size());
                frame.moveCenter(screen->availableGeometry().center());
                panel_->setGeometry(frame);
            }
        }
        // The compact setting resizes the panel when it changes (not at first).
        lastCompact_ = ui.compactWindow;
        if (TolvanClient* owner = AppShared::client) {
            QObject::connect(owner, &TolvanClient::changed, panel_, [this] {
                ShellClient* shell = ShellShared::client;
                if (shell == nullptr) return;
                const bool compact = shell->ui().compactWindow;
                if (compact == lastCompact_) return;
                lastCompact_ = compact;
                compactChanged(compact);
            });
        }
    }
    fitOnScreen(*panel_);
    panel_->show();
    panel_->raise();
    panel_->activateWindow();
    auto ui = client->ui();
    ui.pinned = true;
    client->saveUI(ui);
}

void FloatingPanelController::leaveFullScreenWithoutAnimation()
{
    if (!restoreFrame_ || !panel_) return;
    const QRect frame = *restoreFrame_;
    restoreFrame_.reset();
    panel_->setMaximumSize(maximumContent);
    panel_->setGeometry(frame);
    PanelState::shared().setFullScreen(false);
}

void FloatingPanelController::toggle(QWidget* dismissing)
{
    if (panel_ && panel_->isVisible()) {
        finishResize();
        leaveFullScreenWithoutAnimation();
        panel_->hide();
        if (ShellClient* client = ShellShared::client) {
            auto ui = client->ui();
            ui.pinned = false;
            client->saveUI(ui);
        }
        return;
    }
    show();
    if (dismissing != nullptr && dismissing != panel_) dismissing->hide();
}

void FloatingPanelController::toggleFullScreen(QWidget* dismissing)
{
    if (!panel_ || !panel_->isVisible()) {
        show();
        if (dismissing != nullptr && dismissing != panel_) dismissing->hide();
    }
    if (!panel_) return;
    if (!restoreFrame_) {
        const QScreen* screen = panel_->screen() != nullptr ? panel_->screen() : QGuiApplication::primaryScreen();
        if (screen == nullptr) return;
        restoreFrame_ = panel_->geometry();
        panel_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        panel_->setGeometry(screen->availableGeometry());
    } else {
        const QRect frame = *restoreFrame_;
        restoreFrame_.reset();
        panel_->setMaximumSize(maximumContent);
        panel_->setGeometry(frame);
    }
    panel_->raise();
    panel_->activateWindow();
    PanelState::shared().setFullScreen(restoreFrame_.has_value());
}

void FloatingPanelController::resize(Size translation)
{
    if (!panel_) return;
    if (!resizeStartFrame_) {
        leaveFullScreenWithoutAnimation();
        resizeStartFrame_ = panel_->geometry();
        PanelState::shared().setLiveResizing(true);
    }
    const Rect start = ScreenFrames::toModel(*resizeStartFrame_);
    // The grip reports y downwards; the rules grow the height downwards too.
    const Rect frame = FloatingPanelGeometry::gripResize(start, translation, ScreenFrames::visibleFrameOf(*panel_));
    const QRect target = ScreenFrames::toQt(frame);
    if (target != panel_->geometry()) panel_->setGeometry(target);
}

void FloatingPanelController::saveFrame()
{
    if (!panel_) return;
    const QRect g = panel_->geometry();
    ShellDefaults::saveFrame(frameName, Rect{double(g.x()), double(g.y()), double(g.width()), double(g.height())});
}

void FloatingPanelController::finishResize()
{
    resizeStartFrame_.reset();
    PanelState::shared().setLiveResizing(false);
    ShellClient* client = ShellShared::client;
    if (panel_) {
        saveFrame();
        if (client != nullptr) {
            auto ui = client->ui();
            const double height = panel_->height();
            if (FloatingPanelGeometry::storesHeight(height, ui.windowHeight, 1)) {
                ui.windowHeight = height;
                client->saveUI(ui);
            }
        }
    }
    if (client != nullptr && !client->refreshInFlight()) client->startRefresh();
}

void FloatingPanelController::fitToContent()
{
    if (!panel_) return;
    leaveFullScreenWithoutAnimation();
    ShellClient* client = ShellShared::client;
    const Size available = FloatingPanelGeometry::fitAvailable(ScreenFrames::visibleFrameOf(*panel_));
    const auto mode = orderModeFromDefault(ShellDefaults::appOrderMode());
    const std::int64_t rows = client != nullptr ? client->visibleAppCount(mode) : 0;
    const auto fitted = MixerWindowSizing::fittedRows(
        rows, {available.width, available.height}, client != nullptr && client->ui().compactWindow);
    panel_->resize(QSize(int(std::lround(fitted.width)), int(std::lround(fitted.height))));
    fitOnScreen(*panel_);
    finishResize();
}

void FloatingPanelController::fitOnScreen(QWidget& window)
{
    const auto fitted = FloatingPanelGeometry::fitOnScreen(
        ScreenFrames::toModel(window.geometry()), ScreenFrames::visibleFrames(), ScreenFrames::mainVisibleFrame());
    if (fitted) window.setGeometry(ScreenFrames::toQt(*fitted));
}

void FloatingPanelController::liveResizeEnded()
{
    PanelState::shared().setLiveResizing(false);
    if (!panel_) return;
    saveFrame();
    ShellClient* client = ShellShared::client;
    if (client == nullptr) return;
    // The content height, as the first size reads it back: storing the
    // frame's would grow the panel by a title bar at every resize.
    auto ui = client->ui();
    const double height = panel_->height();
    if (FloatingPanelGeometry::storesHeight(height, ui.windowHeight, 8)) {
        ui.windowHeight = height;
        client->saveUI(ui);
    }
}

void FloatingPanelController::willClose()
{
    leaveFullScreenWithoutAnimation();
    saveFrame();
    ShellClient* client = ShellShared::client;
    if (client == nullptr) return;
    auto ui = client->ui();
    if (!ui.pinned) return;
    ui.pinned = false;
    client->saveUI(ui);
}

void FloatingPanelController::compactChanged(bool compact)
{
    if (!panel_) return;
    const Size size = FloatingPanelGeometry::compactSwitchSize(compact, double(panel_->height()));
    panel_->resize(kit::qSize(size));
}

} // namespace tolvan
