#include "TolvanAppViews/SurfaceWindows.hpp"

#include "TolvanAppViews/FloatingPanelController.hpp"

#include "TolvanAppModel/Surfaces.hpp"

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace tolvan {

SurfaceRole currentSurfaceRole()
{
    std::vector<SurfaceWindow> windows;
    const QWidget* floating = FloatingPanelController::shared().panel();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        SurfaceWindow s;
        s.floatingPanel = w == floating;
        s.className = w->metaObject()->className();
        s.identifier = w->objectName().toStdString();
        s.visible = w->isVisible();
        s.minimized = w->isMinimized();
        // X11 reports no occlusion; a window that is not exposed counts as covered.
        s.exposed = w->windowHandle() != nullptr && w->windowHandle()->isExposed();
        s.height = w->frameGeometry().height();
        windows.push_back(std::move(s));
    }
    return Surfaces::current(windows);
}

namespace {

class SurfaceWatch : public QObject {
public:
    explicit SurfaceWatch(TolvanClient& client) : QObject(&client), client_(&client) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::WindowActivate:
        case QEvent::Expose:
        case QEvent::WindowStateChange:
        case QEvent::Show:
        case QEvent::Hide:
            // Once the event has done its work, and once for a burst of them.
            if (!queued_) {
                queued_ = true;
                QMetaObject::invokeMethod(this, [this] {
                    queued_ = false;
                    if (client_) client_->surfacesChanged();
                }, Qt::QueuedConnection);
            }
            break;
        default: break;
        }
        return false;
    }

private:
    QPointer<TolvanClient> client_;
    bool queued_ = false;
};

} // namespace

void followWindowSurfaces(TolvanClient& client)
{
    qApp->installEventFilter(new SurfaceWatch(client));
}

} // namespace tolvan
