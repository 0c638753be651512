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

void GlobalListeningEQ::process(std::span<float> buffer) noexcept
{
    if (filters_.empty() || buffer.empty()) return;
    const std::size_t channels = static_cast<std::size_t>(channelCount_);
    const std::size_t bands = filters_.size() / channels;
    std::size_t c = 0;
    for (float& sample : buffer) {
        double x = sample;
        for (std::size_t s = 0; s < bands; ++s) x = filters_[s * channels + c].process(x);
        sample = static_cast<float>(x);
        if (++c == channels) c = 0;
    }
    // Keep the recursion out of denormals, and let a filter that met a
    // non-finite sample start again instead of staying silent for good.
    for (auto& f : filters_) f.settleState();
}

void GlobalListeningEQ::process(std::span<float> left, std::span<float> right) noexcept
{
    if (filters_.empty() || channelCount_ != 2) return;
    // Each channel has filters of its own, so each filter meets the same
    // samples in the same order as in the interleaved form. Both channels
    // go through a frame together: their recursions overlap rather than
    // wait on one another.
    const std::size_t bands = filters_.size() / 2;
    const std::size_t frames = std::min(left.size(), right.size());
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
    for (auto& f : filters_) f.settleState();
}

} // namespace kelmar
