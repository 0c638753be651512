#pragma once

// A source's fixed filter chain: high-pass, three peaking bands at 120 Hz,
// 1 kHz and 8 kHz, then a gain, driven by the source's `EQSettings`.
// Configuring retunes the sections without clearing their states; a new
// chain passes audio unchanged.

#include "KelmarCore/Biquad.hpp"
#include "KelmarCore/KelmarConfig.hpp"

#include <span>

namespace kelmar {

class SourceChain {
public:
    Biquad hpf;
    Biquad low;
    Biquad mid;
    Biquad high;
    double gainLinear = 1.0;

    // Designs the four sections and the gain (-120 dB or lower is silence).
    // Allocates nothing; call it between buffers, never during one.
    void configure(const EQSettings& eq, double gainDB, double sampleRate) noexcept;

    // One channel of samples in place, each through the four sections and
    // the gain in double precision. Allocates nothing.
    void process(std::span<float> buffer) noexcept;
};

} // namespace kelmar
