#include "KelmarCore/GlobalListeningBalancer.hpp"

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

void GlobalListeningBalancer::process(std::span<float> buffer, int channels) noexcept
{
    if (!settings_.changesAudio() || buffer.empty()) return;
    const auto n = static_cast<double>(buffer.size());

    double sumOfSquares = 0.0;
    for (const float s : buffer) sumOfSquares += static_cast<double>(s) * s;
    const double meanSquare = sumOfSquares / n;
    const double frames = n / std::max(channels, 1);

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

    const double step = (newGain - gain_) / n;
    double g = gain_;
    const std::size_t last = buffer.size() - 1;
    for (std::size_t i = 0; i < last; ++i) {
        g += step;
        buffer[i] = static_cast<float>(buffer[i] * g);
    }
    buffer[last] = static_cast<float>(buffer[last] * newGain); // exactly the new gain, whatever the rounding
    gain_ = newGain;
}

} // namespace kelmar
