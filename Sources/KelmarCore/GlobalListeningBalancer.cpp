#include "KelmarCore/GlobalListeningBalancer.hpp"

#include "KelmarCore/StereoSamples.hpp"

#include <algorithm>
#include <cmath>

namespace kelmar {

namespace {
constexpr double powerTimeConstant = 0.35;
constexpr double turnDownTimeConstant = 0.15;
constexpr double turnUpTimeConstant = 1.2;
constexpr double silenceDBFS = -48.0;
constexpr double lowestCorrectionDB = -18.0;
constexpr double highestCorrectionDB = 9.0;
} // namespace

GlobalListeningBalancer::GlobalListeningBalancer(const ListeningBalancerSettings& settings, double sampleRate)
    : settings_(settings), sampleRate_(std::fmax(sampleRate, 8000.0))
{
}

void GlobalListeningBalancer::process(std::span<float> left, std::span<float> right) noexcept
{
    const StereoSamples samples = StereoSamples::of(left, right);
    if (!settings_.changesAudio() || samples.size() == 0) return;
    const auto n = static_cast<double>(samples.size());

    double sumOfSquares = 0.0;
    samples.each([&sumOfSquares](const float& s) { sumOfSquares += static_cast<double>(s) * s; });
    const double meanSquare = sumOfSquares / n;
    const auto frames = static_cast<double>(samples.left.size());

    // A buffer holding a NaN or an infinity says nothing about the level: it
    // leaves the average as it was rather than poisoning it for good.
    if (std::isfinite(meanSquare))
        measuredPower_ += (meanSquare - measuredPower_) * (1.0 - std::exp(-frames / (sampleRate_ * powerTimeConstant)));
    const double level = 10.0 * std::log10(std::fmax(measuredPower_, 1e-12));

    double correction = 0.0;
    if (level >= silenceDBFS) {
        correction = settings_.strengthPercent * (settings_.targetDBFS - level) / 100.0;
        correction = std::fmax(lowestCorrectionDB, std::fmin(highestCorrectionDB, correction));
    }
    const double targetGain = std::pow(10.0, correction / 20.0);
    const double tau = targetGain < gain_ ? turnDownTimeConstant : turnUpTimeConstant;
    const double newGain = gain_ + (targetGain - gain_) * (1.0 - std::exp(-frames / (sampleRate_ * tau)));

    // The last sample takes exactly the new gain, whatever the rounding of
    // the ramp: it is kept aside and scaled again once the ramp has passed.
    const std::size_t last = samples.size() - 1;
    const float lastSample = samples[last];
    const double step = (newGain - gain_) / n;
    double g = gain_;
    samples.each([&g, step](float& s) {
        g += step;
        s = static_cast<float>(s * g);
    });
    samples[last] = static_cast<float>(lastSample * newGain);
    gain_ = newGain;
}

} // namespace kelmar
