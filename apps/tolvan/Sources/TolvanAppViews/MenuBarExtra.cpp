#include "TolvanAppViews/MenuBarExtra.hpp"

#include "TolvanAppViews/AuxiliaryWindowController.hpp"
#include "TolvanAppViews/FloatingPanelController.hpp"
#include "TolvanAppViews/MixerPanelView.hpp"
#include "TolvanAppViews/MixerRootView.hpp"
#include "TolvanAppViews/SymbolImages.hpp"
#include "TolvanAppViews/TokenColors.hpp"
#include "TolvanAppViews/UpdateViews.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppModel/PanelState.hpp"
#include "TolvanAppModel/ShellClient.hpp"
#include "TolvanAppModel/ShellDefaults.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"
#include "TolvanAppModel/TolvanUpdater.hpp"

#include <QCursor>
#include <QEvent>
#include <QKeySequence>
#include <QMenu>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tolvan {

MenuBarIconInputs menuBarIconInputs(const TolvanStatus& status)
{
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return MenuBarIconInputs::from(status, now);
}

QRect menuBarWindowPlacement(QSize size, const QRect& item, const QRect& screen)
{
    QRect frame(QPoint(), size);
    frame.moveTop(item.bottom() + 1);
    frame.moveLeft(item.center().x() - size.width() / 2);
    frame.moveLeft(std::clamp(frame.left(), screen.left(), std::max(screen.left(), screen.right() - size.width() + 1)));
    frame.moveTop(std::clamp(frame.top(), screen.top(), std::max(screen.top(), screen.bottom() - size.height() + 1)));
    return frame;
}

namespace {

QColor tintColor(MenuBarIconTint tint)
{
    switch (tint) {
    case MenuBarIconTint::systemRed: return QColor(255, 59, 48);
    case MenuBarIconTint::meterGreen: return qColor(Tokens::meterGreen());
    case MenuBarIconTint::meterAmber: return qColor(Tokens::meterAmber());
    case MenuBarIconTint::signal: return qColor(Tokens::signal());
    case MenuBarIconTint::primaryLabel: return qColor(Tokens::text());
    }
    return qColor(Tokens::text());
}

std::optional<Rect> mainVisible()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return std::nullopt;
    const QRect a = screen->availableGeometry();
    return Rect{double(a.x()), double(a.y()), double(a.width()), double(a.height())};
}

} // namespace

MenuBarExtra::MenuBarExtra()
{
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_ = std::make_unique<QSystemTrayIcon>();
        QObject::connect(tray_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) toggleWindow();
        });
        menu_ = makeMenu([this] { openWindow(); });
        tray_->setContextMenu(menu_.get());
        updateIcon();
        tray_->show();
    }
    if (tray_) {
        QObject::connect(&MenuBarIconModel::shared(), &MenuBarIconModel::inputsChanged, tray_.get(),
                         [this] { updateIcon(); });
        QObject::connect(&TolvanUpdater::shared(), &TolvanUpdater::changed, tray_.get(), [this] { updateIcon(); });
    }
    // The icon follows every status, also while no window shows and the
    // client announces no redraws.
    if (TolvanClient* client = AppShared::client) {
        QObject::connect(client, &TolvanClient::statusValueChanged, client, [this] { statusChanged(); });
        QObject::connect(client, &TolvanClient::changed, client, [this] { statusChanged(); });
    }
    statusChanged();
}

void MenuBarExtra::statusChanged()
{
    ShellClient* client = ShellShared::client;
    const auto status = client != nullptr ? client->shownStatus() : std::nullopt;
    MenuBarIconModel::shared().setInputs(status ? menuBarIconInputs(*status) : MenuBarIconInputs{});
    // The configured style changes the icon too.
    const auto style = client != nullptr ? client->ui().iconStyle : MenuBarIconStyle::systemSpeaker;
    if (drawnStyle_ != style) updateIcon();
}

MenuBarExtra::~MenuBarExtra() { delete window_.data(); }

bool MenuBarExtra::available() const { return tray_ != nullptr; }

void MenuBarExtra::updateIcon()
{
    if (!tray_) return;
    ShellClient* client = ShellShared::client;
    const auto& inputs = MenuBarIconModel::shared().inputs();
    const auto style = client != nullptr ? client->ui().iconStyle : MenuBarIconStyle::systemSpeaker;
    drawnStyle_ = style;
    const auto symbol = MenuBarIcon::symbolName(style, inputs);
    const QColor tint = tintColor(MenuBarIcon::tint(inputs));
    // While an update is offered the icon carries its dot.
    const bool updateAvailable = TolvanUpdater::shared().availableVersion().has_value();
    const auto text = MenuBarIcon::accessibilityText(inputs, updateAvailable);
    const auto image = updateAvailable
        ? MenuBarUpdateBadge::image(symbol, Color{tint.redF(), tint.greenF(), tint.blueF(), tint.alphaF()}, text)
        : symbolImage(symbol, 22, tint);
    tray_->setIcon(QIcon(QPixmap::fromImage(image)));
    tray_->setToolTip(kit::toolTip(text));
}

void MenuBarExtra::showWhereTheMixerIs()
{
    if (!tray_) {
        FloatingPanelController::shared().show();
        return;
    }
    tray_->showMessage("Tolvan is here", "Click this icon to open the mixer; right-click it for Settings and Quit.",
                       tray_->icon(), 10000);
}

std::unique_ptr<QMenu> MenuBarExtra::makeMenu(std::function<void()> open)
{
    auto menu = std::make_unique<QMenu>();
    menu->setObjectName("menu-bar-menu");
    QObject::connect(menu->addAction("Open"), &QAction::triggered, menu.get(), std::move(open));
    QObject::connect(menu->addAction("Settings"), &QAction::triggered, menu.get(),
                     [] { AuxiliaryWindowController::shared().show(AuxiliaryDestination::settings); });
    menu->addSeparator();
    QObject::connect(menu->addAction("Quit"), &QAction::triggered, menu.get(), [] {
        if (const auto& quit = MixerPanelActions::shared().quit) quit();
    });
    return menu;
}

void MenuBarExtra::toggleWindow()
{
    if (window_ && window_->isVisible()) {
        window_->hide();
        return;
    }
    openWindow();
}

void MenuBarExtra::openWindow()
{
    if (!window_) window_ = new MenuBarExtraWindow;
    if (window_->isVisible()) {
        window_->raise();
        window_->activateWindow();
        return;
    }
    window_->applyShownSize();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect screenFrame = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1440, 900);
    QRect item = tray_ ? tray_->geometry() : QRect();
    if (item.isEmpty()) item = QRect(QCursor::pos(), QSize(1, 1));
    if (item.isEmpty() || !screenFrame.contains(item.center())) item = QRect(screenFrame.topRight(), QSize(1, 1));
    window_->setGeometry(menuBarWindowPlacement(window_->size(), item, screenFrame));
    window_->show();
    window_->raise();
    window_->activateWindow();
}

} // namespace tolvan

using namespace tolvan;

MenuBarExtraWindow::MenuBarExtraWindow() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName("tolvan.menu-bar-panel");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    root_ = new MixerRootView(this);
    layout->addWidget(root_);
    root_->setResizeActions({[this](Size t) { resizeMenu(t); }, [this] { finishMenuResize(); }, [this] { fitMenu(); }});
    kit::closeOnKeys(this, {QKeySequence(Qt::Key_Escape)});
    applyShownSize();
}

Size MenuBarExtraWindow::shownSize() const
{
    return MenuBarPanelSizing::shownSize(ShellDefaults::menuBarPanelSize(), mainVisible(), liveSize_);
}

void MenuBarExtraWindow::applyShownSize() { setFixedSize(kit::qSize(shownSize())); }

bool MenuBarExtraWindow::event(QEvent* event)
{
    // Closes when it loses focus, as a menu does.
    if (event->type() == QEvent::WindowDeactivate && isVisible()) hide();
    return QWidget::event(event);
}

void MenuBarExtraWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (auto migrated = MenuBarPanelSizing::migrated(ShellDefaults::menuBarPanelSize(), mainVisible())) {
        ShellDefaults::setMenuBarPanelSize(migrated->width, migrated->height);
        ShellDefaults::setMenuBarPanelSizingGeneration(migrated->generation);
    }
    // With the floating panel open, the mixer is already on screen there.
    auto* floating = FloatingPanelController::shared().panel();
    if (floating != nullptr && floating->isVisible()) {
        floating->raise();
        floating->activateWindow();
        QMetaObject::invokeMethod(this, [this] { hide(); }, Qt::QueuedConnection);
    }
}

void MenuBarExtraWindow::hideEvent(QHideEvent* event)
{
    resizeStart_.reset();
    liveSize_.reset();
    PanelState::shared().setLiveResizing(false);
    QWidget::hideEvent(event);
}

void MenuBarExtraWindow::resizeMenu(Size translation)
{
    if (!resizeStart_) {
        resizeStart_ = shownSize();
        PanelState::shared().setLiveResizing(true);
    }
    liveSize_ = MenuBarPanelSizing::dragSize(*resizeStart_, translation, mainVisible());
    applyShownSize();
}

void MenuBarExtraWindow::finishMenuResize()
{
    if (liveSize_) ShellDefaults::setMenuBarPanelSize(liveSize_->width, liveSize_->height);
    resizeStart_.reset();
    liveSize_.reset();
    PanelState::shared().setLiveResizing(false);
    applyShownSize();
}

void MenuBarExtraWindow::fitMenu()
{
    ShellClient* client = ShellShared::client;
    const auto mode = orderModeFromDefault(ShellDefaults::appOrderMode());
    const std::int64_t rows = client != nullptr ? client->visibleAppCount(mode) : 0;
    const Size size = MenuBarPanelSizing::fitted(rows, client != nullptr && client->ui().compactWindow, mainVisible());
    ShellDefaults::setMenuBarPanelSize(size.width, size.height);
    applyShownSize();
}
