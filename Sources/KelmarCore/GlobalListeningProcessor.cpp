#include "KelmarCore/GlobalListeningProcessor.hpp"

namespace kelmar {

GlobalListeningProcessor::GlobalListeningProcessor(const GlobalListeningSettings& settings, double sampleRate)
    : settings_(settings)
    , changesAudio_(settings.changesAudio()) // settled once: processing must not allocate
    , eq_(settings.equalizer, sampleRate, 2)
    , balancer_(settings.balancer, sampleRate)
{
    ceiling_.configure(OverdriveSettings(1.0), sampleRate, 0.0, true);
}

void GlobalListeningProcessor::processBeforePlugins(std::span<float> buffer) noexcept
{
    eq_.process(buffer);
}

void GlobalListeningProcessor::processAfterPlugins(std::span<float> buffer) noexcept
{
    balancer_.process(buffer, 2);
    ceiling_.process(buffer);
}

void GlobalListeningProcessor::processBeforePlugins(std::span<float> left, std::span<float> right) noexcept
{
    eq_.process(left, right);
}

void GlobalListeningProcessor::processAfterPlugins(std::span<float> left, std::span<float> right) noexcept
{
    balancer_.process(left, right);
    ceiling_.process(left, right);
}

void GlobalListeningProcessor::process(std::span<float> buffer) noexcept
{
    if (!changesAudio_) return;
    processBeforePlugins(buffer);
    processAfterPlugins(buffer);
}

} // namespace kelmar
