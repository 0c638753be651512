#pragma once

// Applies a headphone profile: a preamp followed by one biquad per profile
// filter, per channel of a stereo block. The left and right channels
// keep separate filter states with the same coefficients.
//
// configure() builds the sections on the owner's control path; process()
// runs on the audio thread, in place, allocation- and lock-free, and keeps
// the filter states from one buffer to the next. The owner never lets the two
// overlap.

#include "KelmarCore/Biquad.hpp"
#include "KelmarCore/HeadphoneProfile.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kelmar {

class HeadphoneEQ {
public:
    // Inactive, no sections, unity preamp.
    HeadphoneEQ() = default;

    // Without a profile, or not enabled: processing stops and everything else
    // stays. With one: active, and every section is built afresh with cleared
    // state. A filter whose design is unusable at this rate (gain within
    // 0.01 dB of zero, a frequency at or above half the rate, a q that is not
    // positive) is a flat section.
    void configure(const std::optional<HeadphoneProfile>& profile, double sampleRate, bool enabled);

    // An inactive equaliser leaves the buffer exactly as it was.
    // A stereo block (two channels of one length) in place.
    void process(std::span<float> left, std::span<float> right) noexcept;

    std::int64_t latencySamples() const noexcept { return 0; }
    bool isActive() const noexcept { return active_; }
    double preampLinear() const noexcept { return preampLinear_; }
    // Per channel: the left samples' sections, then the right samples'.
    std::span<const Biquad> leftSections() const noexcept { return std::span(cascade_).first(cascade_.size() / 2); }
    std::span<const Biquad> rightSections() const noexcept { return std::span(cascade_).last(cascade_.size() / 2); }

private:
    std::vector<Biquad> cascade_;
    double preampLinear_ = 1.0;
    bool active_ = false;
};

} // namespace kelmar
