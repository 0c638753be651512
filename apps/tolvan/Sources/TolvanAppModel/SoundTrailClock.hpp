#pragma once

// The "now" of the sound-onset trail: a value that moves on every 5 s, so
// ages in the trail change in steps rather than at every status. It keeps
// running while the trail shows nothing, so the first onset after a quiet
// spell is measured against the present, not against the moment the trail
// last emptied (which gave negative or wrong ages).

#include <QObject>

#include <functional>

class QTimer;

namespace tolvan {

class SoundTrailClock : public QObject {
    Q_OBJECT
public:
    static constexpr int intervalMilliseconds = 5000;

    // `now` gives seconds since 1970; the wall clock when empty.
    explicit SoundTrailClock(std::function<double()> now = {}, QObject* parent = nullptr);

    double tick() const { return tick_; }
    // One firing of the clock (the timer calls it; tests may too).
    void fire();

Q_SIGNALS:
    void ticked();

private:
    std::function<double()> now_;
    double tick_ = 0;
    QTimer* timer_ = nullptr;
};

} // namespace tolvan
