#include "TolvanAppViews/AuxiliaryWindowController.hpp"

#include "TolvanAppViews/ConfigsWindow.hpp"
#include "TolvanAppViews/DevicesWindow.hpp"
#include "TolvanAppViews/FloatingPanelController.hpp"
#include "TolvanAppViews/Fonts.hpp"
#include "TolvanAppViews/GroupsWindow.hpp"
#include "TolvanAppViews/LiveResizeTracker.hpp"
#include "TolvanAppViews/ServiceBannersView.hpp"
#include "TolvanAppViews/SettingsView.hpp"
#include "TolvanAppViews/TokenColors.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppModel/ShellDefaults.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include <QKeySequence>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

namespace tolvan {

namespace {

QWidget* makeContent(AuxiliaryDestination destination, TolvanClient& client)
{
    switch (destination) {
    case AuxiliaryDestination::devices: return new DevicesWindow(client);
    case AuxiliaryDestination::configs: return new ConfigsWindow(client);
    case AuxiliaryDestination::groups: return new GroupsWindow(client);
    case AuxiliaryDestination::settings: return new SettingsView(client);
    }
    return new QWidget;
}

} // namespace

AuxiliaryWindow::AuxiliaryWindow(AuxiliaryDestination destination)
    : QWidget(nullptr, Qt::Window), destination_(destination)
{
    const auto spec = windowSpec(destination);
    setWindowTitle(QString::fromStdString(spec.title));
    setObjectName(QString::fromStdString(windowIdentifier(destination)));
    const auto paint = [this] {
        QPalette p = palette();
        p.setColor(QPalette::Window, qColor(Tokens::bg()));
        p.setColor(QPalette::WindowText, qColor(Tokens::text()));
        setPalette(p);
    };
    paint();
    setAutoFillBackground(true);
    // The contents follow a theme change themselves; the window's own
    // background follows it here.
    if (TolvanClient* client = AppShared::client) kit::followPalette(this, *client, paint);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (TolvanClient* client = AppShared::client) {
        // The service's banners above the window's own content.
        layout->addWidget(new ServiceBannersView(*client));
        layout->addWidget(makeContent(destination, *client), 1);
    } else {
        auto* note = new QLabel("Tolvan's client is not running.", this);
        note->setFont(tolvan::font(Tokens::sans(13)));
        note->setAlignment(Qt::AlignCenter);
        layout->addWidget(note, 1);
    }
    resize(int(spec.width), int(spec.height));
    kit::closeOnKeys(this, {QKeySequence(Qt::Key_Escape), QKeySequence("Ctrl+W")});
    // The status poll pauses while the window's edge is dragged.
    new LiveResizeTracker(this);
}

void AuxiliaryWindow::saveFrame()
{
    const QRect g = geometry();
    ShellDefaults::saveFrame(savedFrameName(destination_), Rect{double(g.x()), double(g.y()), double(g.width()), double(g.height())});
}

void AuxiliaryWindow::closeEvent(QCloseEvent* event)
{
    saveFrame();
    event->accept(); // hidden, kept for the next show
}

void AuxiliaryWindow::hideEvent(QHideEvent* event)
{
    saveFrame();
    QWidget::hideEvent(event);
}

void AuxiliaryWindow::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    if (isVisible()) saveFrame();
}

void AuxiliaryWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (isVisible()) saveFrame();
}

AuxiliaryWindowController& AuxiliaryWindowController::shared()
{
    static AuxiliaryWindowController controller;
    return controller;
}

std::unique_ptr<AuxiliaryWindow> AuxiliaryWindowController::make(AuxiliaryDestination destination)
{
    auto window = std::make_unique<AuxiliaryWindow>(destination);
    if (auto saved = ShellDefaults::savedFrame(savedFrameName(destination))) {
        window->setGeometry(QRect(int(saved->x), int(saved->y), int(saved->width), int(saved->height)));
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), window->size());
        frame.moveCenter(screen->availableGeometry().center());
        window->setGeometry(frame);
    }
    FloatingPanelController::fitOnScreen(*window);
    return window;
}

AuxiliaryWindow* AuxiliaryWindowController::window(AuxiliaryDestination destination) const
{
    auto it = controllers_.find(destination);
    return it == controllers_.end() ? nullptr : it->second.data();
}

void AuxiliaryWindowController::show(AuxiliaryDestination destination)
{
    AuxiliaryWindow* window = this->window(destination);
    if (window == nullptr) {
        window = make(destination).release();
        controllers_[destination] = window;
    }
    kit::present(window);
}

} // namespace tolvan
