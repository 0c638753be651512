#include "TolvanAppViews/Screenshot.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QString>
#include <QWidget>

namespace tolvan {

bool saveScreenshot(QWidget& window, const std::string& path)
{
    window.show();
    // Layouts, deferred paints and the answers to what showing the window
    // asked for settle over a few turns of the loop; on a display, windows
    // other programs draw inside ours (plug-in windows) take longer.
    const bool onDisplay = QGuiApplication::platformName() == QLatin1String("xcb");
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < (onDisplay ? 1500 : 400)) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // On a display, what the server shows: windows other programs draw
    // inside ours (plug-in windows) are not Qt's to render.
    const QPixmap image = onDisplay && window.screen() ? window.screen()->grabWindow(window.winId())
        : window.grab();
    return !image.isNull() && image.save(QString::fromStdString(path), "PNG");
}

} // namespace tolvan
