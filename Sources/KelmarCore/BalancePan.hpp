#pragma once

// The balance control: a constant-power pan law scaled to unity at the
// centre. Full left lifts the left channel by 3 dB and silences the right.
// Two multiplications per frame, no state.

#include "KelmarCore/BalancePanSettings.hpp"

#include <cstdint>
#include <span>

namespace kelmar {

class BalancePan {
public:
    BalancePan() = default;

    // Active only when enabled with a balance further than 0.001 from the
    // centre; an inactive balance leaves every buffer exactly as it was.
    void configure(const BalancePanSettings& settings) noexcept;

    // A stereo block (two channels of one length) in place.
    void process(std::span<float> left, std::span<float> right) const noexcept;

    std::int64_t latencySamples() const noexcept { return 0; }
    bool isActive() const noexcept { return active_; }
    double leftGain() const noexcept { return leftGain_; }
    double rightGain() const noexcept { return rightGain_; }

private:
    double leftGain_ = 1.0;
    double rightGain_ = 1.0;
    bool active_ = false;
};

} // namespace kelmar
