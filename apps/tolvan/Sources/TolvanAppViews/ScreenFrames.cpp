#include "TolvanAppViews/ScreenFrames.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace tolvan::ScreenFrames {

namespace {

int flipHeight()
{
    int bottom = 0;
    for (const QScreen* screen : QGuiApplication::screens()) bottom = std::max(bottom, screen->geometry().bottom() + 1);
    return bottom;
}

} // namespace

Rect toModel(const QRect& r)
{
    return {double(r.x()), double(flipHeight() - (r.y() + r.height())), double(r.width()), double(r.height())};
}

QRect toQt(const Rect& r)
{
    const int height = int(std::lround(r.height));
    return QRect(int(std::lround(r.x)), flipHeight() - int(std::lround(r.y)) - height, int(std::lround(r.width)), height);
}

std::vector<Rect> visibleFrames()
{
    std::vector<Rect> frames;
    for (const QScreen* screen : QGuiApplication::screens()) frames.push_back(toModel(screen->availableGeometry()));
    return frames;
}

std::optional<Rect> mainVisibleFrame()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return std::nullopt;
    return toModel(screen->availableGeometry());
}

std::optional<Rect> visibleFrameOf(const QWidget& window)
{
    if (const QScreen* screen = window.screen()) return toModel(screen->availableGeometry());
    return mainVisibleFrame();
}

} // namespace tolvan::ScreenFrames
