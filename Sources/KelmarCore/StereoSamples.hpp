#pragma once

// A stereo block (two channels of one length) seen as the sequence of its
// samples in frame order: L0 R0 L1 R1 … A processor whose state runs across
// the samples in that order (one envelope, one gain, one delay line for both
// channels) is written once over this view: sample 2f is left[f], sample
// 2f + 1 is right[f].
//
// A small value over buffers it does not own; nothing here allocates.

#include <algorithm>
#include <cstddef>
#include <span>

namespace kelmar {

struct StereoSamples {
    std::span<float> left;
    std::span<float> right;

    // The frames of the shorter channel.
    static StereoSamples of(std::span<float> left, std::span<float> right) noexcept
    {
        const std::size_t frames = std::min(left.size(), right.size());
        return {left.first(frames), right.first(frames)};
    }

    std::size_t size() const noexcept { return 2 * left.size(); }
    float& operator[](std::size_t i) const noexcept { return (i & 1) != 0 ? right[i >> 1] : left[i >> 1]; }
    template <class Visit> void each(Visit&& visit) const noexcept
    {
        for (std::size_t f = 0; f < left.size(); ++f) {
            visit(left[f]);
            visit(right[f]);
        }
    }
};

} // namespace kelmar
