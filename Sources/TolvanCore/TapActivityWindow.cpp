#include "TolvanCore/TapActivityWindow.hpp"

#include <cmath>

namespace tolvan {
namespace {

double lastSignalAt(double lastRawAudioAt, double createdAt)
{
    return lastRawAudioAt > 0 ? lastRawAudioAt : createdAt;
}

} // namespace

std::optional<bool> TapActivityWindow::recentSignal(double lastRawAudioAt, double createdAt, double lastIOAt,
                                                    double now, double within)
{
    if (!std::isfinite(now) || !std::isfinite(createdAt) || !std::isfinite(lastIOAt) || !std::isfinite(lastRawAudioAt))
        return std::nullopt;
    if (!std::isfinite(within) || !(within > 0)) return std::nullopt;
    if (createdAt > now || lastIOAt > now) return std::nullopt;
    if (now - lastIOAt > within) return std::nullopt;
    if (lastRawAudioAt < 0 || lastRawAudioAt > now) return std::nullopt;
    return now - lastSignalAt(lastRawAudioAt, createdAt) <= within;
}

bool TapActivityWindow::isRawAudioInactive(double lastRawAudioAt, double createdAt, double now, double olderThan)
{
    return now - lastSignalAt(lastRawAudioAt, createdAt) > olderThan;
}

bool TapActivityWindow::carriesNothing(double lastRawAudioAt, double readyAt, double now, double olderThan)
{
    return readyAt > 0 && !(lastRawAudioAt > 0) && now - readyAt > olderThan;
}

} // namespace tolvan
