#include "KelmarCore/EQ10.hpp"

#include "KelmarCore/Audio.hpp"

#include <cmath>

namespace kelmar {

void EQ10::configure(const EQ10Settings& settings, double sampleRate) noexcept
{
    active_ = settings.enabled && !settings.isNeutral();
    // A preamp assigned past the initialiser may give a gain that is not a
    // finite number (NaN, +inf, or enough dB to overflow): no gain.
    const double linear = Audio::linear(settings.preampDB);
    preampLinear_ = std::isfinite(linear) ? linear : 1.0;

    constexpr std::size_t n = bandFrequencies.size();
    for (std::size_t i = 0; i < n; ++i) {
        const double gainDB = i < settings.bandGainsDB.size() ? settings.bandGainsDB[i] : 0.0;
        bands_[i].setPeaking(bandFrequencies[i], sampleRate, gainDB, bandQ);
        const Biquad& designed = bands_[i];
        Biquad& right = bands_[n + i];
        right.b0 = designed.b0;
        right.b1 = designed.b1;
        right.b2 = designed.b2;
        right.a1 = designed.a1;
        right.a2 = designed.a2;
    }
}

void EQ10::process(std::span<float> buffer) noexcept
{
    if (!active_ || buffer.empty()) return;
    processStereoCascade(preampLinear_, std::span(bands_).first<10>(), std::span(bands_).last<10>(), buffer);
}

void EQ10::reset() noexcept
{
    for (Biquad& b : bands_) b.reset();
}

} // namespace kelmar
