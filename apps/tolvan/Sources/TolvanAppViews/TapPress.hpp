#pragma once

// How a pressed button moves, for every button of the panel and its rows:
// an icon button fades to 88 % and shrinks to 92 %, a pill or text button
// shrinks to 97 %, both sink half a point, and a spring carries them down
// when pressed and back when let go.

#include "TolvanAppModel/AppRowModel.hpp"

#include <QObject>
#include <QVariantAnimation>

#include <functional>

class QAbstractButton;

namespace tolvan {

// Where a button's press stands, from 0 (up) to 1 (down), moved by the
// press spring on each press and release. `moved` runs at every step with
// the amount, and once more when the spring has come to rest.
class TapSpring : public QObject {
    Q_OBJECT
public:
    using Moved = std::function<void(double amount, bool resting)>;
    TapSpring(QAbstractButton* button, Moved moved);
    double amount() const { return amount_; }
    bool resting() const { return animation_.state() != QAbstractAnimation::Running; }

private:
    void springTo(double target);

    double amount_ = 0;
    QVariantAnimation animation_;
    Moved moved_;
};

// Gives a button the press of `style`, drawn over whatever the button draws
// itself (its style sheet, its icon): laid on while the press moves it,
// taken off again at rest.
void tapPress(QAbstractButton* button, TapStyle style);

} // namespace tolvan
