#include "TolvanAppModel/FaderDragState.hpp"

#include <algorithm>
#include <cmath>

namespace tolvan {

namespace {

double clampedUnit(double v)
{
    if (std::isnan(v)) return 0;
    return std::clamp(v, 0.0, 1.0);
}

} // namespace

FaderDragState::FaderDragState(double v, double x, double width, double thumbWidth, bool fine)
    : value(clampedUnit(v)), previousX(x)
{
    if (fine) return;
    const double half = thumbWidth * 0.5;
    const double track = std::max(width - thumbWidth, 1.0);
    const double centre = half + track * v;
    if (std::fabs(x - centre) <= half + 3) return;
    value = clampedUnit((x - half) / track);
}

double FaderDragState::move(double x, double width, double thumbWidth, bool fine)
{
    double delta = x - previousX;
    // A track shorter than a point counts as one point.
    if (width - thumbWidth >= 1) delta /= (width - thumbWidth);
    const double factor = fine ? 0.1 : 1.0;
    value = clampedUnit(value + factor * delta);
    previousX = x;
    return value;
}

} // namespace tolvan
