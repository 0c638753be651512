#pragma once

// The global listening stage for one rendered application: the listening
// equaliser, then (outside, through their hooks) the hosted plug-in slots,
// then the loudness balancer and a -0.3 dBFS ceiling. Built whole for one
// settings value and rate; a change builds a new processor.

#include "KelmarCore/GlobalListeningBalancer.hpp"
#include "KelmarCore/GlobalListeningEQ.hpp"
#include "KelmarCore/GlobalListeningSettings.hpp"
#include "KelmarCore/OverdriveLimiter.hpp"

#include <span>

namespace kelmar {

class GlobalListeningProcessor {
public:
    GlobalListeningProcessor(const GlobalListeningSettings& settings, double sampleRate);

    const GlobalListeningSettings& settings() const noexcept { return settings_; }

    // Each over a stereo block (two channels of one length) in place.
    // The equaliser. Runs whatever the settings say: the caller calls it
    // only while they change audio.
    void processBeforePlugins(std::span<float> left, std::span<float> right) noexcept;
    // The balancer, then the ceiling. Runs whatever the settings say.
    void processAfterPlugins(std::span<float> left, std::span<float> right) noexcept;
    // The whole stage without plug-ins, when the settings change audio.
    void process(std::span<float> left, std::span<float> right) noexcept;

    const GlobalListeningEQ& eq() const noexcept { return eq_; }
    const GlobalListeningBalancer& balancer() const noexcept { return balancer_; }
    const OverdriveLimiter& ceiling() const noexcept { return ceiling_; }

private:
    GlobalListeningSettings settings_;
    bool changesAudio_;
    GlobalListeningEQ eq_;
    GlobalListeningBalancer balancer_;
    OverdriveLimiter ceiling_;
};

} // namespace kelmar
