#pragma once

// One application's row in the mixer panel: favourite star, drag handle,
// icon, name and state lines with the level meter, mute speaker, fader and
// decibel readout, boost and output menus, Solo, bypass power, effects and
// remove buttons, the pinned effect chips under it, and its context menu.
// A thin view over the row model; every change goes out through the client.

#include <QWidget>

namespace tolvan {

struct AppRowInputs;
class TolvanClient;

// The panel's row factory.
QWidget* makeAppRow(const AppRowInputs& inputs, TolvanClient& client, QWidget* parent);

} // namespace tolvan
