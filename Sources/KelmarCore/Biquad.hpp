#pragma once

// One second-order filter section in transposed direct form II, computed in
// double precision. Plain data: five coefficients (a0 normalised to 1) and two
// state values. Every equaliser and filter stage is a cascade of these.
//
// The setters only write coefficients, never the state, so a running filter
// can be retuned without a click from cleared memory. A design that would be
// unstable or not a number (a frequency at or above half the sample rate, a
// non-positive or non-finite q, a non-finite argument) gives the identity
// section instead. The low-pass limits its cutoff to 0.45 x rate; the
// high-pass takes that same limit only for a cutoff at or above half the rate.

#include <cstddef>
#include <span>

namespace kelmar {

struct Biquad {
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
    double z1 = 0.0;
    double z2 = 0.0;

    void setPassthrough() noexcept;
    void setHighpass(double cutoffHz, double sampleRate, double q) noexcept;
    void setLowpass(double cutoffHz, double sampleRate, double q) noexcept;
    void setPeaking(double freqHz, double sampleRate, double gainDB, double q) noexcept;
    void setLowShelf(double freqHz, double sampleRate, double gainDB, double q) noexcept;
    void setHighShelf(double freqHz, double sampleRate, double gainDB, double q) noexcept;

    // One sample through the section; updates the state. The recursion is
    // transposed direct form II with y substituted into the state updates
    // (c1 = b1 - a1 x b0, c2 = b2 - a2 x b0), so that each state depends on
    // the one before through one multiply and one add, not through the
    // output: a cascade's sections then wait half as long for themselves.
    double process(double x) noexcept
    {
        const double y = b0 * x + z1;
        const double next = (z2 + c1() * x) - a1 * z1;
        z2 = c2() * x - a2 * z1;
        z1 = next;
        return y;
    }
    double c1() const noexcept { return b1 - a1 * b0; }
    double c2() const noexcept { return b2 - a2 * b0; }

    void reset() noexcept { z1 = z2 = 0.0; }

    // Magnitude response in dB at `at` Hz for the current coefficients
    // (0 for a sample rate that is not above 0).
    double magnitudeDB(double at, double sampleRate) const noexcept;

    bool isIdentity() const noexcept { return b0 == 1.0 && b1 == 0.0 && b2 == 0.0 && a1 == 0.0 && a2 == 0.0; }

    // Once per buffer: flushes denormal state to zero, and clears state that
    // has become infinite or not a number so a bad sample cannot poison the
    // filter for good.
    void settleState() noexcept;

    friend bool operator==(const Biquad&, const Biquad&) = default;
};

// Runs a stereo block (two channels of one length) in place through `gain`
// and then, per channel, a cascade of sections: `leftSamples` through
// `left`, `rightSamples` through `right` (both spans of sections of one
// size). Computed in double precision; state is kept in the sections between
// buffers.
void processStereoCascade(double gain, std::span<Biquad> left, std::span<Biquad> right, std::span<float> leftSamples,
                          std::span<float> rightSamples) noexcept;

// Runs `frames` interleaved stereo frames of doubles in place through one
// section per channel, both channels at once: bit for bit what `process`
// gives each channel's samples in turn. State is kept in the sections.
void processStereoSection(Biquad& left, Biquad& right, double* frames, std::size_t count) noexcept;

} // namespace kelmar
