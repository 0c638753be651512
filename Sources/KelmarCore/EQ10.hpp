#pragma once

// The ten-band graphic equaliser: a preamp followed by ten peaking sections
// (Q 1.1) per channel of a stereo block. The left and right channels
// keep separate filter states with the same coefficients.
//
// configure() designs the sections on the owner's control path; process()
// runs on the audio thread, in place, allocation- and lock-free, and keeps
// the filter states from one buffer to the next. The owner never lets the two
// overlap. retune() may run while audio runs: it designs the new tuning on
// the caller's thread and hands it over, and the next buffer takes it at its
// top with the filter states as they are, so an edit never restarts them.

#include "KelmarCore/Biquad.hpp"
#include "KelmarCore/EQ10Settings.hpp"
#include "KelmarCore/LatestValue.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace kelmar {

class EQ10 {
public:
    static constexpr std::array<double, 10> bandFrequencies{32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
    static constexpr double bandQ = 1.1;

    // Inactive, identity sections, unity preamp.
    EQ10() = default;

    // Active only when enabled and not neutral. Retunes every band (even when
    // inactive) without clearing filter states. A band that is missing from
    // the settings, within 0.01 dB of zero, or at or above half the sample
    // rate (the 16 kHz band at 22.05 or 24 kHz) is left flat.
    void configure(const EQ10Settings& settings, double sampleRate) noexcept;
    // The same tuning, taken by the next process() call; one caller at a time.
    void retune(const EQ10Settings& settings, double sampleRate) noexcept;

    // An inactive equaliser leaves the buffer exactly as it was.
    // A stereo block (two channels of one length) in place.
    void process(std::span<float> left, std::span<float> right) noexcept;

    // Clears the filter states; tuning, preamp and activity stay.
    void reset() noexcept;

    std::int64_t latencySamples() const noexcept { return 0; }
    bool isActive() const noexcept { return active_; }
    double preampLinear() const noexcept { return preampLinear_; }
    // Sections 0-9 filter the left samples, 10-19 the right.
    const std::array<Biquad, 20>& bands() const noexcept { return bands_; }

private:
    // Everything a configuration decides; the states are not part of it.
    struct Tuning {
        std::array<Biquad, 10> bands{};
        double preampLinear = 1.0;
        bool active = false;
    };
    static Tuning design(const EQ10Settings& settings, double sampleRate) noexcept;
    void adopt(const Tuning& tuning) noexcept;

    std::array<Biquad, 20> bands_{};
    double preampLinear_ = 1.0;
    bool active_ = false;
    LatestValue<Tuning> pending_;
};

} // namespace kelmar
