#pragma once

// Keeps one application's loudness steady: learns a slow baseline of the
// short-term level and turns down passages that rise more than 3 dB above it,
// by at most 18 dB, with a quick attack and a slow release. It never raises
// the level.
//
// Learning: the first audible block seeds the baseline, the next 3 s of
// audible signal settle it quickly (0.5 s time constant), and afterwards it
// falls over about a minute and rises by at most 0.8 dB per minute. Blocks at
// or below -55 dBFS pause learning.
//
// process() runs once per buffer on the audio thread: in place, no
// allocation, no lock, on a stereo block, its samples taken in frame order
// (left, right, left ...); the smoothers' coefficients follow from each
// block's duration, so their time constants hold whatever the buffer size.

#include "KelmarCore/StereoSamples.hpp"

#include <span>

namespace kelmar {

class SteadyVolume {
public:
    static constexpr double marginDB = 3.0;
    static constexpr double maxReductionDB = 18.0;
    static constexpr double silenceGateDB = -55.0;

    SteadyVolume() = default;

    // Sets the rate and forgets everything learned.
    void configure(double sampleRate) noexcept;
    // Forgets everything learned; the rate stays.
    void reset() noexcept;

    // A stereo block (two channels of one length) in place.
    void process(std::span<float> left, std::span<float> right) noexcept;

    double currentReductionDB() const noexcept { return reductionDB_; }
    double sampleRate() const noexcept { return sampleRate_; }

private:
    void run(StereoSamples samples) noexcept;

    double sampleRate_ = 48000.0;
    double shortDB_ = -120.0;
    double baselineDB_ = -120.0;
    bool baselineSeeded_ = false;
    double reductionDB_ = 0.0;
    double appliedGain_ = 1.0;
    double learnSeconds_ = 0.0;

    void learn(double levelDB, double dt) noexcept;
};

} // namespace kelmar
