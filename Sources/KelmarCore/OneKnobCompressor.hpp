#pragma once

// A one-knob feed-forward compressor. The amount sets threshold, ratio and
// make-up gain; the voicing sets attack, release and knee. The detector is a
// per-sample peak follower in the decibel domain shared by both channels
// (one envelope over the samples in frame order: left, right, left ...), so
// the stereo image never shifts.
//
// configure() runs on the owner's control path; process() on the audio
// thread: in place, allocation-free, lock-free, and the state carries over
// from one buffer to the next. The owner never lets the two overlap.

#include "KelmarCore/CompressorSettings.hpp"
#include "KelmarCore/StereoSamples.hpp"

#include <cstdint>
#include <span>

namespace kelmar {

class OneKnobCompressor {
public:
    OneKnobCompressor() = default;

    // Active only when enabled with an amount above 0.001; an inactive
    // compressor leaves every buffer exactly as it was. The envelope is kept,
    // so a reconfigured compressor continues from its current level.
    void configure(const CompressorSettings& settings, double sampleRate) noexcept;

    // A stereo block (two channels of one length) in place.
    void process(std::span<float> left, std::span<float> right) noexcept;

    // Forgets the level; the configuration stays.
    void reset() noexcept;

    std::int64_t latencySamples() const noexcept { return 0; }
    // Reduction applied to the last processed sample, in dB.
    double gainReductionDB() const noexcept { return gainReductionDB_; }
    bool isActive() const noexcept { return active_; }

private:
    void run(StereoSamples samples) noexcept;

    double thresholdDB_ = 0.0;
    double ratio_ = 1.0;
    double kneeDB_ = 6.0;
    double attackCoeff_ = 0.0;
    double releaseCoeff_ = 0.0;
    double makeupLinear_ = 1.0;
    double envelope_ = -120.0;
    bool active_ = false;
    double gainReductionDB_ = 0.0;
};

} // namespace kelmar
