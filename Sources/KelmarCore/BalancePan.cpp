#include "KelmarCore/BalancePan.hpp"

#include <cmath>
#include <numbers>

namespace kelmar {

void BalancePan::configure(const BalancePanSettings& settings) noexcept
{
    const double b = settings.balance;
    active_ = settings.enabled && std::fabs(b) > 0.001;
    if (!active_) {
        leftGain_ = rightGain_ = 1.0;
        return;
    }
    // 0 at full left, pi/4 at the centre, pi/2 at full right; the stored
    // scale is the literal 1.41421356 rather than the exact root of two.
    const double angle = (b + 1.0) * std::numbers::pi * 0.25;
    leftGain_ = std::cos(angle) * 1.41421356;
    rightGain_ = std::sin(angle) * 1.41421356;
}

void BalancePan::process(std::span<float> left, std::span<float> right) const noexcept
{
    if (!active_) return;
    const double l = leftGain_;
    const double r = rightGain_;
    for (float& s : left) s = static_cast<float>(double(s) * l);
    for (float& s : right) s = static_cast<float>(double(s) * r);
}

} // namespace kelmar
