#pragma once

// Qt tells of no live resize. A window's resizes while a pointer button is
// held (on an X11 display also a button the window manager holds while it
// drags the window's edge) are taken as one, which ends once the button is
// up and the window has had 200 ms of quiet.

#include <QObject>

#include <functional>

class QTimer;
class QWidget;

namespace tolvan {

class LiveResizeTracker : public QObject {
    Q_OBJECT
public:
    // Follows `window` (and lives as its child); `started` and `ended` run
    // when a live resize of it starts and ends.
    explicit LiveResizeTracker(QWidget* window, std::function<void()> started = {}, std::function<void()> ended = {});

    bool active() const { return active_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTimer* quiet_ = nullptr;
    bool active_ = false;
    std::function<void()> started_;
    std::function<void()> ended_;
};

// Whether some window of the application is being resized live.
bool anyWindowInLiveResize();

} // namespace tolvan
