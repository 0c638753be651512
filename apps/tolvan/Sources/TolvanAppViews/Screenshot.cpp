#include "TolvanAppViews/Screenshot.hpp"

#include <QCoreApplication>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace tolvan {

bool saveScreenshot(QWidget& window, const std::string& path)
{
    window.show();
    // Layouts and deferred paints settle over a few turns of the loop.
    for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
    const QPixmap image = window.grab();
    return !image.isNull() && image.save(QString::fromStdString(path), "PNG");
}

} // namespace tolvan
