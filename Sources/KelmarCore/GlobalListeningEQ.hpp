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

    // Interleaved samples, sample i belonging to channel i modulo the channel
    // count (a trailing partial frame included).
    void process(std::span<float> buffer) noexcept;
    // A planar stereo block in place (two channels of one length), for an
    // equaliser of two channels: what the interleaved form gives the same
    // samples, bit for bit. Any other channel count leaves the block as it is.
    void process(std::span<float> left, std::span<float> right) noexcept;

    // Band by band: band 1 channel 0, band 1 channel 1, ..., band 2 channel 0.
    const std::vector<Biquad>& filters() const noexcept { return filters_; }
    int channelCount() const noexcept { return channelCount_; }

private:
    std::vector<Biquad> filters_;
    int channelCount_;
};

} // namespace kelmar
