#pragma once

// What a tap worker renders its one application through: the global
// listening stage, the application's effect chain (its boost included) and
// Steady Volume, then the volume, mute and every attenuation as one gain,
// then the Loudness Guard. A change of that gain is heard at once and
// reaches its level 2 ms later, along a raised-cosine ramp (no step, so no
// click); the Auto-Duck envelope, which moves with every cycle, is followed
// frame by frame across each buffer. It is configured from the application's
// worker state alone, at the rate of the tap's stream, fixed when it is made.
//
// apply() runs on a control thread: it builds or retunes the processors and
// publishes what the next buffer needs as one immutable program. render()
// runs on the real-time thread: it takes the newest program without a lock
// and never allocates, frees, throws, logs or blocks. A program replaced
// while a buffer still uses it is freed by a later apply(), once the
// real-time thread has finished a buffer with a newer one.

#include "TolvanCore/Ducker.hpp"
#include "TolvanCore/TapWorkerState.hpp"

#include "KelmarCore/GainRamp.hpp"

#include "Support/ZeroPageBuffer.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kelmar {
class GlobalListeningProcessor;
class RenderChain;
class SteadyVolume;
} // namespace kelmar

namespace tolvan {

class AppRenderer {
public:
    static constexpr double limiterAttackSeconds = 0.0015;
    static constexpr double limiterReleaseSeconds = 0.15;
    static double faderGain(double volume) noexcept { return tolvan::faderGain(volume); }
    // The gain of the application's fader where it plays (its chosen
    // output, else the default output `defaultOutputUID`).
    static double faderGain(const AppAudioState& app, const std::string& defaultOutputUID) noexcept;

    // The hosted plug-ins, by slot id: rendering one over a stereo block
    // (left, right) in place on the audio thread (unset: the slot passes
    // audio unchanged) and its latency in samples (unset: 0).
    struct PluginHooks {
        std::function<void(const std::string& slotID, std::span<float> left, std::span<float> right)> render;
        std::function<std::int64_t(const std::string& slotID)> latency;
    };

    // Renders at `state.sampleRate` from now on and applies the state.
    AppRenderer(const TapWorkerState& state, PluginHooks hooks);
    ~AppRenderer();
    AppRenderer(const AppRenderer&) = delete;
    AppRenderer& operator=(const AppRenderer&) = delete;

    // Brings the processors in line with a new state of the same
    // application; its sample rate is ignored. Any thread but the real-time
    // one.
    void apply(const TapWorkerState& state);

    // One buffer of planar channels, `frames` samples each, in place, at
    // the host time of its cycle (which moves the Auto-Duck envelope).
    // Stage mode, or an application that may not be captured, leaves the
    // buffer as it is. Stereo, or a surround layout whose first two
    // channels are front left and right: the effect chain, the global
    // listening stage and Steady Volume, all stereo, process those two, and
    // the other channels are delayed by as much as they delay them (up to
    // `maxAlignedLatency` frames, for up to `maxSurroundChannels` channels)
    // so every channel stays in step; the volume, mute, every attenuation
    // and the Loudness Guard apply to every channel. A silenced state zeroes
    // the buffer at once; a mute, like every other change of gain, fades.
    void render(std::span<float* const> channels, std::int64_t frames, double hostTimeSeconds) noexcept;
    // Readies the delay lines that buffers of `channels` channels run
    // through (none for stereo), so that the real-time thread is not the
    // first to write their memory. Any thread but the real-time one, before
    // such buffers come; a surround buffer that comes without it still
    // renders.
    void prepareChannels(std::size_t channels);

    static constexpr std::size_t maxSurroundChannels = 8; // 7.1
    static constexpr std::size_t maxAlignedLatency = 4096;

    // The chain's latency and that of the global plug-in slots it runs, in
    // samples. Any thread but the real-time one.
    std::int64_t latencySamples() const;
    // The last state applied, at the render rate.
    TapWorkerState state() const;
    double sampleRate() const noexcept { return sampleRate_; }

private:
    struct Program;
    using ChainPtr = std::shared_ptr<kelmar::RenderChain>;
    using ListeningPtr = std::shared_ptr<kelmar::GlobalListeningProcessor>;
    using SteadyPtr = std::shared_ptr<kelmar::SteadyVolume>;

    // Under controlLock_.
    std::shared_ptr<const Program> buildLocked(const TapWorkerState& state);
    void publishLocked(std::shared_ptr<const Program> program);
    ChainPtr makeChain(const kelmar::ChainSettings& settings) const;
    double applyPeakLimiter(std::span<float* const> channels, std::size_t frames, double ceiling, double prior) const noexcept;
    // The start every buffer shares: the Auto-Duck envelope moves; false
    // when the program renders nothing (the buffer passes untouched).
    bool beginBuffer(const Program& p, std::int64_t frames, double hostTimeSeconds) noexcept;
    // The gain the volume, mute and every attenuation but the Auto-Duck
    // envelope ask for now.
    double targetGain(const Program& p, double now) const noexcept;
    // The stereo stages over a stereo pair.
    void runStereoStages(const Program& p, std::span<float> left, std::span<float> right) const noexcept;
    // The channels of a surround buffer after its front pair, through their
    // delay lines.
    void delaySurround(const Program& p, std::span<float* const> channels, std::size_t frames) noexcept;
    // The Auto-Duck envelope's gain now, and where the last buffer left it.
    std::pair<double, double> duckSpan() noexcept;

    const double sampleRate_;
    const PluginHooks hooks_;
    const double limiterAttackCoefficient_;
    const double limiterReleaseCoefficient_;

    // ---- control side: apply(), latencySamples() and state()
    mutable std::mutex controlLock_;
    TapWorkerState state_;
    ChainPtr chain_;
    ListeningPtr listening_;
    SteadyPtr steady_;
    std::uint64_t duckEpoch_ = 0; // counts changes of the duck rules
    std::uint64_t generation_ = 0;
    std::shared_ptr<const Program> current_;
    // Programs replaced, kept until the real-time thread has finished a
    // buffer with a later one.
    std::vector<std::shared_ptr<const Program>> retired_;

    // ---- shared with the real-time thread
    std::atomic<const Program*> program_{nullptr};
    std::atomic<std::uint64_t> finished_{0}; // generation of the program of the last buffer rendered

    // ---- real-time thread only
    kelmar::GainRamp gain_;              // takes its first target at once after a start
    std::optional<double> duckShown_;    // the envelope's gain at the last buffer's end
    double limiterGain_ = 1.0;           // 1 = no reduction
    std::optional<Ducker::Envelope> duck_;
    Ducker::Timing duckTiming_;
    std::uint64_t duckEpochSeen_ = 0;
    // Surround: one delay line per channel after the front pair (allocated
    // when the renderer is made, in pages that take memory only once
    // prepareChannels, or a surround buffer, writes them: a stereo stream
    // never does).
    kelmar::ZeroPageBuffer delayLines_;
    std::size_t delayWrite_ = 0;
};

} // namespace tolvan
