#include "TolvanAppModel/PanelGeometry.hpp"

#include "TolvanCore/MixerWindowSizing.hpp"

#include <algorithm>
#include <cmath>

namespace tolvan {

namespace {

Rect frameOrFallback(std::optional<Rect> visible) { return visible.value_or(Rect{0, 0, 1440, 900}); }

bool isLarge(const Rect& v) { return v.width >= 1600 && v.height >= 1000; }

} // namespace

bool Rect::contains(const Rect& o) const
{
    return o.minX() >= minX() && o.maxX() <= maxX() && o.minY() >= minY() && o.maxY() <= maxY();
}

double Rect::intersectionArea(const Rect& o) const
{
    const double w = std::min(maxX(), o.maxX()) - std::max(minX(), o.minX());
    const double h = std::min(maxY(), o.maxY()) - std::max(minY(), o.minY());
    return w > 0 && h > 0 ? w * h : 0;
}

Rect Rect::integral() const
{
    const double x0 = std::floor(minX()), y0 = std::floor(minY());
    return {x0, y0, std::ceil(maxX()) - x0, std::ceil(maxY()) - y0};
}

namespace MixerPanelSizingPolicy {

Size floatingDefault(std::optional<Rect> visibleFrame)
{
    const Rect v = frameOrFallback(visibleFrame);
    const double wCap = isLarge(v) ? 760 : 660, hCap = isLarge(v) ? 700 : 650;
    return {std::min(std::max(v.width - 48, 500.0), wCap), std::min(std::max(v.height - 110, 420.0), hCap)};
}

Size menuBarDefault(std::optional<Rect> visibleFrame)
{
    const Rect v = frameOrFallback(visibleFrame);
    const double wCap = isLarge(v) ? 720 : 620;
    return {std::min(std::max(v.width - 48, 500.0), wCap), std::min(std::max(v.height - 88, 420.0), 620.0)};
}

} // namespace MixerPanelSizingPolicy

namespace FloatingPanelGeometry {

Size firstSize(std::optional<Rect> mainVisibleFrame, bool compactWindow, double windowHeight)
{
    Size size = MixerPanelSizingPolicy::floatingDefault(mainVisibleFrame);
    if (compactWindow) size.width = std::min(size.width, 600.0);
    if (std::abs(windowHeight - 560) >= 1) size.height = windowHeight;
    size.height = std::max(size.height, 520.0);
    return size;
}

Rect gripResize(const Rect& s, Size t, std::optional<Rect> visibleFrame)
{
    const Rect v = visibleFrame.value_or(s);
    const double width = std::min(std::max(s.width + t.width, 500.0), std::max(std::min(v.maxX() - s.minX(), 1100.0), 500.0));
    const double height
        = std::min(std::max(s.height + t.height, 420.0), std::max(std::min(s.maxY() - v.minY(), 1100.0), 420.0));
    return Rect{s.minX(), s.maxY() - height, width, height}.integral();
}

Size fitAvailable(std::optional<Rect> visibleFrame)
{
    if (!visibleFrame) return {1392, 852};
    return {visibleFrame->width - 48, visibleFrame->height - 48};
}

std::optional<Rect> fitOnScreen(const Rect& frame, const std::vector<Rect>& visibleFrames, std::optional<Rect> mainVisibleFrame)
{
    std::optional<Rect> best;
    double bestArea = -1;
    for (const auto& v : visibleFrames) {
        const double area = v.intersectionArea(frame);
        if (area > bestArea) {
            best = v;
            bestArea = area;
        }
    }
    if (!best) best = mainVisibleFrame;
    if (!best) return std::nullopt;
    const Rect v = *best;
    if (v.contains(frame)) return std::nullopt;
    const double width = std::min(frame.width, v.width), height = std::min(frame.height, v.height);
    const double x = std::min(std::max(frame.minX(), v.minX()), v.maxX() - width);
    const double y = std::min(std::max(frame.minY(), v.minY()), v.maxY() - height);
    return Rect{x, y, width, height};
}

Size compactSwitchSize(bool compact, std::optional<double> currentContentHeight)
{
    return {compact ? 600.0 : 720.0, std::max(420.0, currentContentHeight.value_or(520.0))};
}

bool storesHeight(double newHeight, double storedHeight, double threshold)
{
    return std::abs(newHeight - storedHeight) > threshold;
}

} // namespace FloatingPanelGeometry

namespace MenuBarPanelSizing {

Size shownSize(const Stored& stored, std::optional<Rect> mainVisibleFrame, std::optional<Size> liveSize)
{
    if (liveSize) return *liveSize;
    const Size d = MixerPanelSizingPolicy::menuBarDefault(mainVisibleFrame);
    if (stored.generation < currentGeneration) return d;
    return {stored.width > 0 ? stored.width : d.width, stored.height > 0 ? stored.height : d.height};
}

std::optional<Stored> migrated(const Stored& stored, std::optional<Rect> mainVisibleFrame)
{
    if (stored.generation >= currentGeneration) return std::nullopt;
    const Size d = MixerPanelSizingPolicy::menuBarDefault(mainVisibleFrame);
    return Stored{d.width, d.height, currentGeneration};
}

Size dragSize(Size s, Size t, std::optional<Rect> visibleFrame)
{
    const Rect v = frameOrFallback(visibleFrame);
    return {std::min(std::max(s.width + t.width, 500.0), std::min(v.width - 32, 1000.0)),
        std::min(std::max(s.height + t.height, 420.0), std::min(v.height - 56, 1100.0))};
}

Size fitted(long long visibleApps, bool compact, std::optional<Rect> visibleFrame)
{
    const MixerWindowSizing::Size available = visibleFrame
        ? MixerWindowSizing::Size{visibleFrame->width - 48, visibleFrame->height - 88}
        : MixerWindowSizing::Size{1392, 812};
    const auto s = MixerWindowSizing::fittedRows(visibleApps, available, compact);
    return {s.width, s.height};
}

} // namespace MenuBarPanelSizing

std::optional<bool> CompactWidthProbe::judge(double width)
{
    if (!(width > 1)) return std::nullopt;
    bool state = false;
    if (!hasValue_) {
        state = width < 880;
    } else {
        state = compact_ ? width < 900 : width < 860;
        if (state == compact_) return std::nullopt;
    }
    hasValue_ = true;
    compact_ = state;
    return state;
}

std::string orderModeFromDefault(const std::optional<std::string>& stored)
{
    return stored && *stored == "custom" ? "custom" : "live";
}

} // namespace tolvan
