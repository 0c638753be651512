// One I/O cycle of a tap, on the real-time thread (see runCycle).

#include "TapWorker/TolvanTapProvider.hpp"

#include "KelmarCore/DenormalFlush.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace tolvan {

namespace audio = platform::audio;

namespace {

// Captured audio above this peak counts as raw audio.
constexpr float rawAudioThreshold = 0.00002f;

// The most channels a cycle renders (a surround tap has at most
// AppRenderer::maxSurroundChannels; any more are not rendered).
constexpr std::size_t maxRenderChannels = 16;

// The tap's first `channels` channels times `gain` into `to` (a mono tap
// fills both sides of stereo); answers their peak.
inline float compensate(std::span<const float* const> tap, std::size_t channels, std::size_t frames, float gain,
    const std::array<float*, maxRenderChannels>& to) noexcept
{
    float peak = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) {
        const float* const from = tap[std::min(c, tap.size() - 1)];
        float* const into = to[c];
        for (std::size_t f = 0; f < frames; ++f) {
            const float s = from[f] * gain;
            into[f] = s;
            peak = std::max(peak, std::fabs(s));
        }
    }
    return peak;
}

} // namespace

void TolvanTapProvider::silence(const audio::AudioCycle& cycle) noexcept
{
    for (float* channel : cycle.output) std::fill_n(channel, cycle.frames, 0.0f);
}

void TolvanTapProvider::runCycle(TolvanTapHandle& handle, const RenderFunction& render, const audio::AudioCycle& cycle) noexcept
{
    // The whole cycle, the effect chain and any hosted plug-in included,
    // never takes the processor's slow path for denormal numbers.
    const kelmar::DenormalFlush flush;
    if (cycle.input.empty() || cycle.frames < 1) return silence(cycle);
    const std::size_t inChannels = cycle.input.size();
    const std::size_t outChannels = cycle.output.size();
    handle.tapBufferFrames.store(cycle.frames, std::memory_order_relaxed);
    if (outChannels > 0) handle.outputBufferFrames.store(cycle.frames, std::memory_order_relaxed);

    // A surround tap keeps its channels, channel for channel, to an output
    // that has them; anything else is rendered as stereo.
    const std::size_t channels = handle.renderChannels > 2 && inChannels == handle.renderChannels
            && outChannels >= inChannels && inChannels <= maxRenderChannels
        ? inChannels
        : 2;
    // More than the device's range promised: what does not fit stays silent.
    const std::size_t frames = std::min<std::size_t>(cycle.frames, handle.renderBuffer.size() / channels);
    if (frames < 1) return silence(cycle);

    // The tap, compensated, rendered in the handle's scratch, and only the
    // finished frames written to the device's channels (the graph's ports).
    // The graph gives such a port a single buffer, which the device reads
    // each cycle: in a cycle this process finishes late (a loaded machine)
    // the device reads it while the cycle is under way. Compensated straight
    // into the device's channels and rendered there in place, the
    // application was heard for that cycle as it plays, at its full level,
    // before its mute, its fader and its effects.
    std::array<float*, maxRenderChannels> rendered{};
    for (std::size_t c = 0; c < channels; ++c) rendered[c] = handle.renderBuffer.data() + c * frames;
    if (compensate(cycle.input, channels, frames, handle.tapGainCompensation, rendered) > rawAudioThreshold)
        handle.rawAudioCallbackCount.fetch_add(1, std::memory_order_relaxed);
    if (render)
        render(handle.bundleID, std::span<float* const>(rendered.data(), channels), static_cast<std::int64_t>(frames),
            cycle.hostTime);
    std::array<const float*, maxRenderChannels> metered{};
    std::copy_n(rendered.begin(), channels, metered.begin());
    handle.meter.process(std::span<const float* const>(metered.data(), channels), frames);
    handle.level.store(handle.meter.normalized(), std::memory_order_relaxed);
    // A mono device takes the mean of left and right; any other, each
    // channel it has.
    const bool monoDevice = outChannels == 1 && channels == 2;
    if (monoDevice) {
        float* const mono = cycle.output[0];
        for (std::size_t f = 0; f < frames; ++f) mono[f] = (rendered[0][f] + rendered[1][f]) * 0.5f;
    } else {
        for (std::size_t c = 0; c < std::min(outChannels, channels); ++c) std::copy_n(rendered[c], frames, cycle.output[c]);
    }

    // The channels after the rendered ones, and the frames after those that
    // fit, silent.
    const std::size_t written = std::min(outChannels, channels);
    for (std::size_t c = 0; c < outChannels; ++c) {
        float* const channel = cycle.output[c];
        std::fill(channel + (c < written ? frames : 0), channel + cycle.frames, 0.0f);
    }
    if (outChannels > 0) handle.ioCallbackCount.fetch_add(1, std::memory_order_relaxed);
}

} // namespace tolvan
