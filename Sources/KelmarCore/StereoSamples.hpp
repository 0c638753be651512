#pragma once

// A stereo block seen as the sequence of its samples in interleaved order
// (L0 R0 L1 R1 …), whether it is held interleaved or as two planar channels.
// A processor whose state runs across the samples in that order (one envelope,
// one gain, one delay line for both channels) is written once over this view
// and gives the same samples, bit for bit, on either layout: the same
// arithmetic in the same order.
//
// Both views are small values over buffers they do not own; nothing here
// allocates.

#include <cstddef>
#include <span>

namespace kelmar {

// Samples held interleaved, as the buffer is.
struct InterleavedSamples {
    std::span<float> buffer;

    std::size_t size() const noexcept { return buffer.size(); }
    float& operator[](std::size_t i) const noexcept { return buffer[i]; }
    template <class Visit> void each(Visit&& visit) const noexcept
    {
        for (float& sample : buffer) visit(sample);
    }
};

// Samples held as two planar channels of one length: sample 2f is left[f],
// sample 2f + 1 is right[f].
struct PlanarStereoSamples {
    std::span<float> left;
    std::span<float> right;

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
