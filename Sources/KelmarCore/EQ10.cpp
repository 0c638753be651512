#include "KelmarCore/EQ10.hpp"

#include "KelmarCore/Audio.hpp"

#include <cmath>

namespace kelmar {

EQ10::Tuning EQ10::design(const EQ10Settings& settings, double sampleRate) noexcept
{
    Tuning tuning;
    tuning.active = settings.enabled && !settings.isNeutral();
    // A preamp assigned past the initialiser may give a gain that is not a
    // finite number (NaN, +inf, or enough dB to overflow): no gain.
    const double linear = Audio::linear(settings.preampDB);
    tuning.preampLinear = std::isfinite(linear) ? linear : 1.0;
    for (std::size_t i = 0; i < tuning.bands.size(); ++i) {
        const double gainDB = i < settings.bandGainsDB.size() ? settings.bandGainsDB[i] : 0.0;
        tuning.bands[i].setPeaking(bandFrequencies[i], sampleRate, gainDB, bandQ);
    }
    return tuning;
}

void EQ10::adopt(const Tuning& tuning) noexcept
{
    active_ = tuning.active;
    preampLinear_ = tuning.preampLinear;
    constexpr std::size_t n = bandFrequencies.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Biquad& designed = tuning.bands[i];
        for (Biquad* section : {&bands_[i], &bands_[n + i]}) {
            section->b0 = designed.b0;
            section->b1 = designed.b1;
            section->b2 = designed.b2;
            section->a1 = designed.a1;
            section->a2 = designed.a2;
        }
    }
}

void EQ10::configure(const EQ10Settings& settings, double sampleRate) noexcept { adopt(design(settings, sampleRate)); }

void EQ10::retune(const EQ10Settings& settings, double sampleRate) noexcept
{
    pending_.publish(design(settings, sampleRate));
}

void EQ10::process(std::span<float> left, std::span<float> right) noexcept
{
    if (Tuning tuning; pending_.take(tuning)) adopt(tuning);
    if (!active_ || left.empty()) return;
    processStereoCascade(preampLinear_, std::span(bands_).first<10>(), std::span(bands_).last<10>(), left, right);
}

void EQ10::reset() noexcept
{
    for (Biquad& b : bands_) b.reset();
}

} // namespace kelmar
