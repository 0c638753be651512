#pragma once

// A gain stage followed by a peak limiter with a fixed -0.3 dBFS ceiling and
// a hard clip at full scale. It is the chain's output boost, the global
// listening ceiling (forced active, no boost) and the leveller's own
// look-ahead limiter.
//
// Attack is instant and release follows a 60 ms time constant. With a
// look-ahead the audio is delayed by `lookaheadFrames` samples and each
// delayed sample takes the smallest gain computed over the whole window it
// spent in the delay line (its own arrival included), so a peak is already
// held under the ceiling when it leaves instead of after the gain has started
// to release again. One gain state runs across the samples of both channels
// in frame order (left, right, left ...) and carries over between buffers.
//
// configure() allocates the delay line on the owner's control path;
// process() runs on the audio thread in place with no allocation, lock or
// exception. The owner never lets the two overlap.

#include "KelmarCore/OverdriveSettings.hpp"
#include "KelmarCore/StereoSamples.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace kelmar {

class OverdriveLimiter {
public:
    // -0.3 dBFS.
    static constexpr double ceilingLinear = 0.9660508789898133;

    OverdriveLimiter();

    // Active when forced or when the multiplier is above 1.001. The
    // look-ahead (counted in samples of both channels in frame order, two a
    // frame: lookaheadMS x 0.001 x rate
    // truncated) is used only while active; a look-ahead or rate that is
    // negative or not finite means none. Discards delayed audio and gain
    // state.
    void configure(const OverdriveSettings& settings, double sampleRate, double lookaheadMS, bool forceActive);

    // A stereo block (two channels of one length) in place. An inactive
    // limiter, or an empty block, leaves it exactly as it was (no clip
    // either).
    void process(std::span<float> left, std::span<float> right) noexcept;

    // Clears the delay line and the gain state; the configuration stays.
    void reset() noexcept;

    bool isActive() const noexcept { return active_; }
    std::int64_t lookaheadFrames() const noexcept { return lookaheadFrames_; }
    // The look-ahead while active, else 0.
    std::int64_t latencySamples() const noexcept { return active_ ? lookaheadFrames_ : 0; }
    double gain() const noexcept { return gain_; }
    // The limiter's current linear gain factor, never above 1.
    double currentGainReduction() const noexcept { return currentGainReduction_; }

private:
    double gain_ = 1.0;
    bool active_ = false;
    std::int64_t lookaheadFrames_ = 0;
    std::vector<double> delayLine_;
    std::int64_t writeIndex_ = 0;
    double currentGainReduction_ = 1.0;
    double releaseCoeff_ = 0.999;

    // Smallest gain over the last lookaheadFrames + 1 samples: a monotonic
    // queue (increasing from front to back) in a fixed ring, so each sample
    // costs O(1) amortised and nothing is allocated while processing.
    std::vector<double> windowGains_;
    std::vector<std::int64_t> windowTimes_;
    std::size_t windowHead_ = 0;
    std::size_t windowCount_ = 0;
    std::int64_t sampleTime_ = 0;

    void processWithoutLookahead(StereoSamples samples) noexcept;
    void processWithLookahead(StereoSamples samples) noexcept;
    double windowMinimum(double gain) noexcept;
};

} // namespace kelmar
