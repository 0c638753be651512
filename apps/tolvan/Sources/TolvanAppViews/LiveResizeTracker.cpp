#include "TolvanAppViews/LiveResizeTracker.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QTimer>
#include <QWidget>

#include <X11/Xlib.h>

namespace tolvan {

namespace {

// Whether a pointer button is held. On an X11 display the server says: the
// window manager takes the pointer while it drags a window's edge, and Qt,
// which sees no press then, knows only the buttons of our own windows.
bool pointerButtonHeld()
{
    const auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 != nullptr ? x11->display() : nullptr;
    if (display == nullptr) return QGuiApplication::mouseButtons() != Qt::NoButton;
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask))
        return false;
    return (mask & (Button1Mask | Button2Mask | Button3Mask)) != 0;
}

} // namespace

LiveResizeTracker::LiveResizeTracker(QWidget* window, std::function<void()> started, std::function<void()> ended)
    : QObject(window), started_(std::move(started)), ended_(std::move(ended))
{
    quiet_ = new QTimer(this);
    quiet_->setSingleShot(true);
    quiet_->setInterval(200);
    connect(quiet_, &QTimer::timeout, this, [this] {
        if (pointerButtonHeld()) {
            quiet_->start();
            return;
        }
        active_ = false;
        if (ended_) ended_();
    });
    window->installEventFilter(this);
}

bool LiveResizeTracker::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Resize) return false;
    auto* window = static_cast<QWidget*>(watched);
    if (!window->isVisible()) return false;
    if (!active_) {
        if (!pointerButtonHeld()) return false;
        active_ = true;
        if (started_) started_();
    }
    quiet_->start();
    return false;
}

bool anyWindowInLiveResize()
{
    for (const QWidget* window : QApplication::topLevelWidgets()) {
        const auto* tracker = window->findChild<LiveResizeTracker*>(QString(), Qt::FindDirectChildrenOnly);
        if (tracker != nullptr && tracker->active()) return true;
    }
    return false;
}

} // namespace tolvan
