#include "TolvanAppViews/Screenshot.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace tolvan {

bool saveScreenshot(QWidget& window, const std::string& path)
{
    window.show();
    // Layouts, deferred paints and the answers to what showing the window
    // asked for settle over a few turns of the loop.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 400) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const QPixmap image = window.grab();
    return !image.isNull() && image.save(QString::fromStdString(path), "PNG");
}

} // namespace tolvan
