#pragma once

// One application's row in the mixer panel: favourite star, drag handle,
// icon, name and state lines with the level meter, mute speaker, fader and
// decibel readout, boost and output menus, Solo, bypass power, effects and
// remove buttons, the pinned effect chips under it, its context menu, and
// its effects strip while that is open. One line, or two in the compact
// layout. A thin view over the row model; every change goes out through the
// client.

#include <QWidget>

#include <functional>
#include <string>

class QMenu;

namespace tolvan {

struct AppLiveStatus;
struct AppRowInputs;
class TolvanClient;

// The panel's row factory.
QWidget* makeAppRow(const AppRowInputs& inputs, TolvanClient& client, QWidget* parent);

// Gives a row made by makeAppRow new inputs in place (its widgets and focus
// stay); false when its layout changed, or for any other widget, and the
// caller makes a new row.
bool updateAppRow(QWidget* row, const AppRowInputs& inputs);

// While a row is dragged by its handle the panel rebuilds no row.
bool rowDragInProgress();

// A new context menu of a row made by makeAppRow (the caller owns it); none
// for any other widget.
QMenu* appRowContextMenu(QWidget* row);

// The effects strip a row shows under itself while it is open; none shows
// nothing.
using EffectsStripFactory = std::function<QWidget*(const AppLiveStatus& app, TolvanClient& client, QWidget* parent)>;
EffectsStripFactory& effectsStripFactory();

} // namespace tolvan
