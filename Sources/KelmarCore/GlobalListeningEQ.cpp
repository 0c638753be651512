#include "KelmarCore/GlobalListeningEQ.hpp"

#include <algorithm>

namespace kelmar {

GlobalListeningEQ::GlobalListeningEQ(const ListeningEQSettings& settings, double sampleRate, int channels)
    : channelCount_(channels < 1 ? 1 : channels)
{
    for (const auto& band : settings.bands) {
        if (!band.changesAudio()) continue;
        const Biquad filter = configuredBiquad(band, sampleRate);
        filters_.insert(filters_.end(), static_cast<std::size_t>(channelCount_), filter);
    }
}

void GlobalListeningEQ::process(std::span<float* const> channels, std::size_t frames) noexcept
{
    if (filters_.empty() || frames == 0) return;
    const auto count = static_cast<std::size_t>(channelCount_);
    const std::size_t bands = filters_.size() / count;
    if (count == 2 && channels.size() >= 2) {
        // Both channels go through a frame together: their recursions
        // overlap rather than wait on one another.
        float* const left = channels[0];
        float* const right = channels[1];
        for (std::size_t f = 0; f < frames; ++f) {
            double l = left[f];
            double r = right[f];
            for (std::size_t s = 0; s < bands; ++s) {
                l = filters_[2 * s].process(l);
                r = filters_[2 * s + 1].process(r);
            }
            left[f] = static_cast<float>(l);
            right[f] = static_cast<float>(r);
        }
    } else {
        for (std::size_t c = 0; c < std::min(count, channels.size()); ++c) {
            float* const samples = channels[c];
            for (std::size_t f = 0; f < frames; ++f) {
                double x = samples[f];
                for (std::size_t s = 0; s < bands; ++s) x = filters_[s * count + c].process(x);
                samples[f] = static_cast<float>(x);
            }
        }
    }
    // Keep the recursion out of denormals, and let a filter that met a
    // non-finite sample start again instead of staying silent for good.
    for (auto& f : filters_) f.settleState();
}

} // namespace kelmar
