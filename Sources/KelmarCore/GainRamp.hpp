#pragma once

// A gain that moves to each new target along a raised-cosine ramp of a fixed
// length, whatever the buffer size: it reaches the target exactly 2 ms after
// the target changed (96 frames at 48 kHz), with no step and no slope at
// either end, so a fader's move is heard at once and clicks no more than a
// slow fade. A target that changes during a ramp starts a new one from the
// gain reached.
//
// Made (and its shape worked out) once per sample rate; aim() and next()
// run on the real-time thread and never allocate.

#include <cstddef>
#include <vector>

namespace kelmar {

class GainRamp {
public:
    static constexpr double rampSeconds = 0.002;

    explicit GainRamp(double sampleRate);

    // The frames a ramp takes (at least 1).
    std::size_t length() const noexcept { return shape_.size(); }

    // From the next frame on, moves toward `target`. The first target after
    // a reset is taken at once, without a ramp.
    void aim(double target) noexcept
    {
        if (!started_) {
            started_ = true;
            from_ = to_ = current_ = target;
            position_ = shape_.size();
            return;
        }
        if (target == to_) return;
        from_ = current_;
        to_ = target;
        position_ = 0;
    }

    // Forgets the gain: the next target is taken at once.
    void reset() noexcept { started_ = false; }

    // Whether the gain stays at the target from here on.
    bool steady() const noexcept { return position_ >= shape_.size(); }
    double target() const noexcept { return to_; }

    // The gain of the next frame.
    double next() noexcept
    {
        if (position_ >= shape_.size()) return current_;
        current_ = from_ + (to_ - from_) * shape_[position_];
        if (++position_ == shape_.size()) current_ = to_;
        return current_;
    }

private:
    // shape_[i]: how far along its way the ramp's (i + 1)-th frame is, from
    // just above 0 to exactly 1.
    std::vector<double> shape_;
    std::size_t position_ = 0;
    double from_ = 1.0;
    double to_ = 1.0;
    double current_ = 1.0;
    bool started_ = false;
};

} // namespace kelmar
