#include "TolvanAppViews/SurfaceWindows.hpp"

#include "TolvanAppViews/FloatingPanelController.hpp"

#include "TolvanAppModel/Surfaces.hpp"

#include <QApplication>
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

} // namespace tolvan
