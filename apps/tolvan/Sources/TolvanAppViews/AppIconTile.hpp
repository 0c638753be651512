#pragma once

// An application's icon: on its tile in the panel's rows, chips, arrange and
// discovery rows and the all-applications list, and as found by the lookup.

#include <QIcon>

#include <string>

class QByteArray;
class QWidget;

namespace tolvan {

// An application's icon on its tile, `side` points square (the panel's
// chips, arrange and discovery rows and the all-applications list).
QWidget* makeAppIconTile(const std::string& bundleID, int side, QWidget* parent = nullptr);

// An application's icon from where the lookup found it: a name in the icon
// theme, or an absolute file path whose bytes `data` the icon model read.
// Null when neither gives an image.
QIcon applicationIcon(const std::string& location, const QByteArray& data);

} // namespace tolvan
