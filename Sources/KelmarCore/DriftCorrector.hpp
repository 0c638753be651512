#pragma once

// Compensates the clock drift between a device that produces audio and one
// that consumes it: keeps a smoothed ratio of produced to consumed frames and
// resamples blocks of one channel by that ratio with linear interpolation,
// carrying the sub-sample read position from block to block.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kelmar {

class DriftCorrector {
public:
    // `smoothing` is the weight of each new measurement in the ratio; between
    // 0 and 1 it makes a one-pole average. It is not limited here.
    explicit DriftCorrector(double smoothing);

    // Folds one measurement, limited to 0.95 ... 1.05, into the ratio.
    // Nothing changes when no frames were consumed.
    void updateRatio(double producedFrames, double consumedFrames);

    // Exactly `outputFrames` samples read from `input` at steps of `ratio`.
    // Positions past the end of the block hold the block's final sample; the
    // overshoot carries into the next block's start position, and input the
    // position never reached is skipped. An empty input gives zeros and
    // changes nothing.
    std::vector<float> resample(std::span<const float> input, std::int64_t outputFrames);

    // Input samples consumed per output sample; starts at 1.
    double ratio() const { return ratio_; }
    // The read position, in input samples, at which the next block starts.
    double fractional() const { return fractional_; }

    // "locked" within 1 ppm of 1, else "corrected +25 ppm" and the like.
    std::string statusText() const;

private:
    double ratio_ = 1.0;
    double fractional_ = 0.0;
    double smoothing_;
    float last_ = 0.0f;
};

} // namespace kelmar
