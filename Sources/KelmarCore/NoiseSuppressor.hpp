#pragma once

// The noise suppressor: a stereo-linked downward expander (one envelope over
// the louder channel of each frame) and, above half amount, a high-shelf cut
// of hiss at 6 kHz.
//
// configure() designs the shelves on the owner's control path; process()
// runs on the audio thread in place with no allocation or lock, and keeps its
// envelope and filter states between buffers.

#include "KelmarCore/Biquad.hpp"
#include "KelmarCore/NoiseSuppressorSettings.hpp"
#include "KelmarCore/StereoSamples.hpp"

#include <cstdint>
#include <span>

namespace kelmar {

class NoiseSuppressor {
public:
    NoiseSuppressor() = default;

    // Active only when enabled with an amount above 0.001; an inactive
    // suppressor leaves every buffer exactly as it was. The envelope and the
    // shelves' states are kept.
    void configure(const NoiseSuppressorSettings& settings, double sampleRate) noexcept;

    // A stereo block (two channels of one length) in place.
    void process(std::span<float> left, std::span<float> right) noexcept;

    // Forgets the envelope and clears the shelves' states.
    void reset() noexcept;

    std::int64_t latencySamples() const noexcept { return 0; }
    bool isActive() const noexcept { return active_; }
    bool isHissActive() const noexcept { return hissActive_; }
    double thresholdDB() const noexcept { return thresholdDB_; }
    double slope() const noexcept { return slope_; }
    double floorDB() const noexcept { return floorDB_; }
    const Biquad& hissLeft() const noexcept { return hissLeft_; }

private:
    double thresholdDB_ = -55.0;
    double slope_ = 0.0;
    double floorDB_ = -60.0;
    double attackCoeff_ = 0.0;
    double releaseCoeff_ = 0.0;
    double envelope_ = -120.0;
    bool active_ = false;
    Biquad hissLeft_;
    Biquad hissRight_;
    bool hissActive_ = false;

    template <bool withHiss> void run(StereoSamples samples) noexcept;
};

} // namespace kelmar
