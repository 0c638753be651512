#pragma once

// The loudness balancer: follows the mean square of the signal with a 0.35 s
// average and moves a gain toward the correction that pulls the level a share
// of the way to the target (-18 ... +9 dB; silence below -48 dBFS is left
// alone), turning down with a 0.15 s and up with a 1.2 s time constant. The
// gain ramps sample by sample across each buffer.

#include "KelmarCore/ListeningBalancerSettings.hpp"
#include "KelmarCore/StereoSamples.hpp"

#include <span>

namespace kelmar {

class GlobalListeningBalancer {
public:
    // The rate is raised to at least 8000 Hz.
    GlobalListeningBalancer(const ListeningBalancerSettings& settings, double sampleRate);

    // A stereo block (two channels of one length) in place, both channels
    // together; nothing happens unless the settings change audio.
    void process(std::span<float> left, std::span<float> right) noexcept;

    const ListeningBalancerSettings& settings() const noexcept { return settings_; }
    double sampleRate() const noexcept { return sampleRate_; }
    double measuredPower() const noexcept { return measuredPower_; }
    // The gain at the end of the last buffer, linear.
    double gain() const noexcept { return gain_; }

private:
    ListeningBalancerSettings settings_;
    double sampleRate_;
    double measuredPower_ = 0.0;
    double gain_ = 1.0;
};

} // namespace kelmar
