#pragma once

// The listening equaliser: one filter per channel for each band that changes
// audio, built once; processing runs every sample through its channel's
// filters in band order, in double precision, in place.

#include "KelmarCore/Biquad.hpp"
#include "KelmarCore/ListeningEQSettings.hpp"

#include <cstddef>
#include <span>
#include <vector>

namespace kelmar {

class GlobalListeningEQ {
public:
    // `channels` below 1 counts as 1.
    GlobalListeningEQ(const ListeningEQSettings& settings, double sampleRate, int channels);

    // Channels of `frames` samples each in place, each through its own
    // filters; channels beyond the equaliser's count are left as they are.
    void process(std::span<float* const> channels, std::size_t frames) noexcept;

    // Band by band: band 1 channel 0, band 1 channel 1, ..., band 2 channel 0.
    const std::vector<Biquad>& filters() const noexcept { return filters_; }
    int channelCount() const noexcept { return channelCount_; }

private:
    std::vector<Biquad> filters_;
    int channelCount_;
};

} // namespace kelmar
