#pragma once

// A block-based RMS and peak meter for a level display.
//
// `attack` and `release` are per-buffer fractions (0 ... 1), not time
// constants: each buffer moves the smoothed RMS that fraction of the way to
// the buffer's own RMS (attack when rising, release when falling), and a held
// peak decays by `release` per buffer. The meter's speed therefore follows
// its caller's buffer size.
//
// Fed from one thread (the audio callback) with no lock; an owner reading it
// from another thread provides the ordering itself.

#include <cstddef>
#include <span>

namespace kelmar {

class LevelMeter {
public:
    LevelMeter(float attack, float release) noexcept : attack_(attack), release_(release) {}

    // One pass over channels of `frames` samples each, read frame by frame,
    // every channel treated alike; the samples are not changed. Allocates
    // nothing.
    void process(std::span<const float* const> channels, std::size_t frames) noexcept;

    // Smoothed RMS, linear (1.0 = full scale).
    float rms() const noexcept { return rms_; }
    // Held and decaying peak, linear.
    float peak() const noexcept { return peak_; }
    // rms x 3, limited to 0 ... 1, for a meter bar.
    float normalized() const noexcept;

    float attack() const noexcept { return attack_; }
    float release() const noexcept { return release_; }

private:
    template <class Samples>
    void take(const Samples& forEach, std::size_t count) noexcept;

    float rms_ = 0.0f;
    float peak_ = 0.0f;
    float attack_;
    float release_;
};

} // namespace kelmar
