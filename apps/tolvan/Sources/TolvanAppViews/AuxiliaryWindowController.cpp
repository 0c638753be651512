#include "TolvanAppViews/AuxiliaryWindowController.hpp"

#include "TolvanAppViews/FloatingPanelController.hpp"
#include "TolvanAppViews/Fonts.hpp"
#include "TolvanAppViews/TokenColors.hpp"

#include "TolvanAppModel/ShellDefaults.hpp"
#include "TolvanAppModel/Tokens.hpp"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

namespace tolvan {

AuxiliaryWindow::AuxiliaryWindow(AuxiliaryDestination destination)
    : QWidget(nullptr, Qt::Window), destination_(destination)
{
    const auto spec = windowSpec(destination);
    setWindowTitle(QString::fromStdString(spec.title));
    setObjectName(QString::fromStdString(windowIdentifier(destination)));
    QPalette p = palette();
    p.setColor(QPalette::Window, qColor(Tokens::bg()));
    p.setColor(QPalette::WindowText, qColor(Tokens::text()));
    setPalette(p);
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(Tokens::s5, Tokens::s5, Tokens::s5, Tokens::s5);
    layout->addStretch(1);
    auto* title = new QLabel(QString::fromStdString(spec.title), this);
    title->setFont(tolvan::font(Tokens::display(20)));
    title->setAlignment(Qt::AlignCenter);
    auto* note = new QLabel("This window's content is not part of this build yet.", this);
    note->setFont(tolvan::font(Tokens::sans(13)));
    note->setAlignment(Qt::AlignCenter);
    note->setWordWrap(true);
    layout->addWidget(title);
    layout->addWidget(note);
    layout->addStretch(1);
    resize(int(spec.width), int(spec.height));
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
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace tolvan
