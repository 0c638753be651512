// One I/O cycle of a tap, on the real-time thread (see runCycle).

#include "TolvanService/TolvanTapProvider.hpp"

#include "KelmarCore/DenormalFlush.hpp"

#include "Platform/Audio/AudioHardware.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace tolvan {

namespace ca = platform::audio;

namespace {

// Captured audio above this peak counts as raw audio.
constexpr float rawAudioThreshold = 0.00002f;

// The most channels a planar tap hands over (a surround tap has at most
// AppRenderer::maxSurroundChannels; any more are not rendered).
constexpr std::size_t maxPlanarChannels = 16;

// The tap's channels, wherever the input list holds them: `at(c)` is the
// first sample of channel c and `stride` the distance between its frames.
struct TapView {
    std::array<const float*, maxPlanarChannels> channel{};
    std::uint32_t channels = 0;
    std::size_t stride = 1;
    std::size_t frames = 0;
};

// The tap in one interleaved buffer at its index, or, when the tap has more
// than one channel and the list holds them as mono buffers from its index
// on, in those buffers (the graph's ports, handed over as they are).
// Nothing when the buffer is missing, has no data or no whole frame.
bool viewTap(const TolvanTapHandle& handle, const ca::AudioBufferList& input, TapView& view) noexcept
{
    if (handle.tapInputBufferIndex < 0 || static_cast<std::uint64_t>(handle.tapInputBufferIndex) >= input.mNumberBuffers)
        return false;
    const auto first = static_cast<std::uint32_t>(handle.tapInputBufferIndex);
    const ca::AudioBuffer& tapBuffer = input[first];
    if (tapBuffer.mData == nullptr) return false;
    const std::uint32_t planar = handle.tapChannels;
    const bool isPlanar = planar > 1 && planar <= maxPlanarChannels && tapBuffer.mNumberChannels == 1
        && first + planar <= input.mNumberBuffers && std::all_of(&input[first], &input[first] + planar, [](const auto& b) {
               return b.mNumberChannels == 1 && b.mData != nullptr;
           });
    if (isPlanar) {
        view.channels = planar;
        view.stride = 1;
        view.frames = tapBuffer.mDataByteSize / sizeof(float);
        for (std::uint32_t c = 0; c < planar; ++c) {
            view.channel[c] = static_cast<const float*>(input[first + c].mData);
            view.frames = std::min<std::size_t>(view.frames, input[first + c].mDataByteSize / sizeof(float));
        }
        return view.frames >= 1;
    }
    const std::uint32_t channels = tapBuffer.mNumberChannels == 0 ? 1 : tapBuffer.mNumberChannels;
    view.channels = channels;
    view.stride = channels;
    view.frames = (tapBuffer.mDataByteSize / sizeof(float)) / channels;
    const auto* samples = static_cast<const float*>(tapBuffer.mData);
    for (std::uint32_t c = 0; c < std::min<std::uint32_t>(channels, maxPlanarChannels); ++c) view.channel[c] = samples + c;
    return view.frames >= 1;
}

// The first `channels` output buffers, when each is one mono buffer with
// room for `frames` (the device's ports): where a planar cycle renders.
bool planarOutput(const ca::AudioBufferList& output, std::size_t channels, std::size_t frames,
    std::array<float*, maxPlanarChannels>& into) noexcept
{
    if (channels > maxPlanarChannels || output.mNumberBuffers < channels) return false;
    for (std::size_t c = 0; c < channels; ++c) {
        const ca::AudioBuffer& buffer = output[static_cast<std::uint32_t>(c)];
        if (buffer.mNumberChannels != 1 || buffer.mData == nullptr || buffer.mDataByteSize / sizeof(float) < frames)
            return false;
        into[c] = static_cast<float*>(buffer.mData);
    }
    return true;
}

// Where a cycle puts the compensated tap: channel c from `channel[c]` on,
// one sample every `stride` (the device's ports, or the interleaved scratch).
struct RenderView {
    std::array<float*, maxPlanarChannels> channel{};
    std::size_t stride = 1;
};

// The tap's first `channels` channels times `gain` into `to` (a mono tap
// fills both sides of stereo); answers their peak.
inline float compensate(
    const TapView& tap, std::size_t channels, std::size_t frames, float gain, const RenderView& to) noexcept
{
    const std::size_t in = tap.stride;
    if (channels == 2) {
        const float* const left = tap.channel[0];
        const float* const right = tap.channels >= 2 ? tap.channel[1] : left;
        float* const l = to.channel[0];
        float* const r = to.channel[1];
        // Stereo goes to ports or to interleaved pairs: the loop is compiled
        // for each distance.
        const auto pairs = [=](auto out) noexcept {
            float peak = 0.0f;
            for (std::size_t f = 0; f < frames; ++f) {
                const float a = left[f * in] * gain;
                const float b = right[f * in] * gain;
                l[f * out] = a;
                r[f * out] = b;
                peak = std::max(peak, std::max(std::fabs(a), std::fabs(b)));
            }
            return peak;
        };
        return to.stride == 1 ? pairs(std::integral_constant<std::size_t, 1>{})
                              : pairs(std::integral_constant<std::size_t, 2>{});
    }
    const std::size_t out = to.stride;
    float peak = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) {
        const float* const from = tap.channel[c];
        float* const into = to.channel[c];
        for (std::size_t f = 0; f < frames; ++f) {
            const float s = from[f * in] * gain;
            into[f * out] = s;
            peak = std::max(peak, std::fabs(s));
        }
    }
    return peak;
}

} // namespace

void TolvanTapProvider::silence(ca::AudioBufferList& output) noexcept
{
    for (auto& buffer : output)
        if (buffer.mData != nullptr) std::memset(buffer.mData, 0, buffer.mDataByteSize);
}

void TolvanTapProvider::runCycle(TolvanTapHandle& handle, const RenderFunction& render, const ca::AudioTimeStamp& now,
    const ca::AudioBufferList& input, ca::AudioBufferList& output, const PlanarRenderFunction* renderPlanar) noexcept
{
    // The whole cycle, the effect chain and any hosted plug-in included,
    // never takes the processor's slow path for denormal numbers.
    const kelmar::DenormalFlush flush;
    TapView tap;
    if (!viewTap(handle, input, tap)) return silence(output);
    const std::uint32_t inChannels = tap.channels;
    const std::size_t tapFrames = tap.frames;
    handle.tapBufferFrames.store(static_cast<std::int64_t>(tapFrames), std::memory_order_relaxed);

    // The output's frame count is its smallest buffer that holds a frame.
    std::optional<std::size_t> outputFrames;
    std::int64_t totalChannels = 0;
    for (const auto& buffer : output) {
        totalChannels += buffer.mNumberChannels;
        const std::size_t bufferFrames
            = (buffer.mDataByteSize / sizeof(float)) / std::max<std::uint32_t>(buffer.mNumberChannels, 1);
        if (bufferFrames >= 1) outputFrames = std::min(outputFrames.value_or(bufferFrames), bufferFrames);
    }
    if (outputFrames) handle.outputBufferFrames.store(static_cast<std::int64_t>(*outputFrames), std::memory_order_relaxed);

    // A surround tap keeps its channels, channel for channel, to an output
    // that has them; anything else is rendered as stereo.
    const std::size_t channels = handle.renderChannels > 2 && inChannels == handle.renderChannels
            && totalChannels >= inChannels && inChannels <= maxPlanarChannels
        ? inChannels
        : 2;
    // More than the device's range promised: what does not fit stays silent.
    const std::size_t frames = std::min(tapFrames, handle.renderBuffer.size() / channels);
    if (frames < 1) return silence(output);
    const float gain = handle.tapGainCompensation;
    const std::uint64_t hostTime = ca::cycleHostTime(now);

    // Planar: the tap, compensated, straight into the device's ports,
    // rendered there in place; the ports after the rendered channels, and
    // the room after the rendered frames, silent. A mono device takes the
    // mean of left and right: its port holds the left, the render buffer
    // the right until they are mixed.
    RenderView ports;
    const bool monoDevice = channels == 2 && totalChannels == 1 && output.mNumberBuffers >= 1
        && output[0].mNumberChannels == 1 && planarOutput(output, 1, frames, ports.channel);
    const bool planar = renderPlanar != nullptr && renderPlanar->render
        && (monoDevice || planarOutput(output, channels, frames, ports.channel))
        && (!renderPlanar->prefers || renderPlanar->prefers());
    if (planar) {
        if (monoDevice) ports.channel[1] = handle.renderBuffer.data();
        if (compensate(tap, channels, frames, gain, ports) > rawAudioThreshold)
            handle.rawAudioCallbackCount.fetch_add(1, std::memory_order_relaxed);
        renderPlanar->render(handle.bundleID, std::span<float* const>(ports.channel.data(), channels),
            static_cast<std::int64_t>(frames), hostTime);
        std::array<const float*, maxPlanarChannels> rendered{};
        std::copy_n(ports.channel.begin(), channels, rendered.begin());
        handle.meter.process(std::span<const float* const>(rendered.data(), channels), frames);
        handle.level.store(handle.meter.normalized(), std::memory_order_relaxed);
        if (monoDevice) {
            float* const mono = ports.channel[0];
            const float* const right = ports.channel[1];
            for (std::size_t f = 0; f < frames; ++f) mono[f] = (mono[f] + right[f]) * 0.5f;
        }

        const std::size_t written = monoDevice ? 1 : channels;
        bool wroteData = false;
        for (std::uint32_t b = 0; b < output.mNumberBuffers; ++b) {
            ca::AudioBuffer& buffer = output[b];
            if (buffer.mData == nullptr) continue;
            auto* bytes = static_cast<unsigned char*>(buffer.mData);
            const std::size_t from = b < written ? frames * sizeof(float) : 0;
            std::memset(bytes + from, 0, buffer.mDataByteSize - from);
            if (buffer.mDataByteSize > 0) wroteData = true;
        }
        if (outputFrames && wroteData) handle.ioCallbackCount.fetch_add(1, std::memory_order_relaxed);
        return;
    }

    // Interleaved and compensated.
    const std::span<float> work(handle.renderBuffer.data(), channels * frames);
    RenderView interleaved;
    interleaved.stride = channels;
    for (std::size_t c = 0; c < channels; ++c) interleaved.channel[c] = work.data() + c;
    if (compensate(tap, channels, frames, gain, interleaved) > rawAudioThreshold)
        handle.rawAudioCallbackCount.fetch_add(1, std::memory_order_relaxed);

    if (render) render(handle.bundleID, work, static_cast<std::int64_t>(frames), hostTime);

    handle.meter.process(work);
    handle.level.store(handle.meter.normalized(), std::memory_order_relaxed);

    // Stereo: left and right go to the first two channels of the whole
    // output (their mean on a mono output); every other channel stays
    // silent. Surround: each channel to its own. Each output sample is
    // written once: the rendered frames, then silence after them.
    std::int64_t offset = 0;
    bool wroteData = false;
    for (auto& buffer : output) {
        if (buffer.mData == nullptr) continue;
        const std::uint32_t bufferChannels = std::max<std::uint32_t>(buffer.mNumberChannels, 1);
        const std::size_t bufferFrames = (buffer.mDataByteSize / sizeof(float)) / bufferChannels;
        const std::size_t n = std::min(bufferFrames, frames);
        auto* out = static_cast<float*>(buffer.mData);
        // Bytes past the last whole frame stay silent too.
        const std::size_t whole = bufferFrames * bufferChannels;
        std::memset(out + whole, 0, buffer.mDataByteSize - whole * sizeof(float));
        for (std::uint32_t c = 0; c < bufferChannels; ++c) {
            const std::int64_t global = offset + c;
            float* const channel = out + c;
            std::size_t written = 0;
            if (channels > 2) {
                if (global < static_cast<std::int64_t>(channels)) {
                    const float* from = work.data() + global;
                    for (; written < n; ++written) channel[written * bufferChannels] = from[written * channels];
                }
            } else if (global <= 1 && global < totalChannels) {
                if (totalChannels == 1) {
                    for (; written < n; ++written)
                        channel[written * bufferChannels] = (work[2 * written] + work[2 * written + 1]) * 0.5f;
                } else {
                    const float* from = work.data() + global;
                    for (; written < n; ++written) channel[written * bufferChannels] = from[2 * written];
                }
            }
            if (bufferChannels == 1) {
                std::fill(channel + written, channel + bufferFrames, 0.0f);
            } else {
                for (; written < bufferFrames; ++written) channel[written * bufferChannels] = 0.0f;
            }
        }
        offset += bufferChannels;
        if (buffer.mDataByteSize > 0) wroteData = true;
    }
    if (outputFrames && wroteData) handle.ioCallbackCount.fetch_add(1, std::memory_order_relaxed);
}

} // namespace tolvan
