#include "KelmarCore/GlobalListeningProcessor.hpp"

#include <algorithm>

namespace kelmar {

GlobalListeningProcessor::GlobalListeningProcessor(const GlobalListeningSettings& settings, double sampleRate)
    : settings_(settings)
    , changesAudio_(settings.changesAudio()) // settled once: processing must not allocate
    , eq_(settings.equalizer, sampleRate, 2)
    , balancer_(settings.balancer, sampleRate)
{
    ceiling_.configure(OverdriveSettings(1.0), sampleRate, 0.0, true);
}

void GlobalListeningProcessor::processBeforePlugins(std::span<float> left, std::span<float> right) noexcept
{
    const std::size_t frames = std::min(left.size(), right.size());
    float* const channels[2] = {left.data(), right.data()};
    eq_.process(channels, frames);
}

void GlobalListeningProcessor::processAfterPlugins(std::span<float> left, std::span<float> right) noexcept
{
    balancer_.process(left, right);
    ceiling_.process(left, right);
}

void GlobalListeningProcessor::process(std::span<float> left, std::span<float> right) noexcept
{
    if (!changesAudio_) return;
    processBeforePlugins(left, right);
    processAfterPlugins(left, right);
}

} // namespace kelmar
