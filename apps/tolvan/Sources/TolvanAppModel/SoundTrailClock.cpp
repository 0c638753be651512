#include "TolvanAppModel/SoundTrailClock.hpp"

#include <QDateTime>
#include <QTimer>

namespace tolvan {

SoundTrailClock::SoundTrailClock(std::function<double()> now, QObject* parent)
    : QObject(parent), now_(std::move(now))
{
    if (!now_) now_ = [] { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
    tick_ = now_();
    timer_ = new QTimer(this);
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setInterval(intervalMilliseconds);
    connect(timer_, &QTimer::timeout, this, &SoundTrailClock::fire);
    timer_->start();
}

void SoundTrailClock::fire()
{
    tick_ = now_();
    Q_EMIT ticked();
}

} // namespace tolvan
