#pragma once

// Hosts one effect plug-in on the real-time path: instantiates it
// from its component codes (with a time-out), binds it to planar stereo at
// the engine's rate, restores its saved state, and renders planar stereo
// blocks through it in place, in chunks of at most `maximumFrames`. A plug-in that fails while rendering is switched to
// pass-through and reported once.
//
// What the render thread uses (the unit, its render function and scratch
// buffers) is published to it without a lock: `process` never waits for a
// control call, and attaching or detaching waits only for the buffer under
// way before it releases the previous unit's render resources, off the
// render thread. A lock of the control side serialises the control calls.
//
// The render thread only notes a failure in atomics; the owner's timer
// reports it through `reportPendingFailure`, so no text is built, logged or
// sent from the render thread.

#include "KelmarCore/RenderPublication.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace platform::plugins {
class PluginInstance;
class ComponentRegistry;
class PCMBuffer;
} // namespace platform::plugins

namespace kelmar {

class AUHostedEffect {
public:
    using Unit = platform::plugins::PluginInstance;

    struct Loading {
        friend bool operator==(const Loading&, const Loading&) = default;
    };
    struct Ready {
        friend bool operator==(const Ready&, const Ready&) = default;
    };
    struct Failed {
        std::string reason;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    // No unit attached; a unit attached and rendering; attaching or
    // rendering failed, for the reason given.
    using State = std::variant<Loading, Ready, Failed>;

    struct Instantiation {
        std::shared_ptr<Unit> unit;
        std::optional<std::string> error;
    };

    // Instantiates a registered component and waits for it for at most
    // `timeout` seconds. A completion after the time-out is dropped.
    static Instantiation instantiate(std::uint32_t type, std::uint32_t subtype, std::uint32_t manufacturer,
        bool outOfProcess, double timeout);
    static Instantiation instantiate(std::uint32_t type, std::uint32_t subtype, std::uint32_t manufacturer,
        bool outOfProcess, double timeout, platform::plugins::ComponentRegistry& registry);

    // Why saved plug-in state cannot be restored (it is not a readable
    // property-list dictionary), or none.
    static std::optional<std::string> presetProblem(const std::vector<std::uint8_t>& data);

    AUHostedEffect();
    ~AUHostedEffect();
    AUHostedEffect(const AUHostedEffect&) = delete;
    AUHostedEffect& operator=(const AUHostedEffect&) = delete;

    // Binds `unit` to stereo at `sampleRate` for render calls of at most
    // `maximumFrames` frames, restoring `presetData` (a binary or XML
    // property list holding a dictionary) first. True when ready; otherwise
    // the state says why and the previously stored unit stays.
    bool attach(std::shared_ptr<Unit> unit, double sampleRate, std::int64_t maximumFrames,
        const std::optional<std::vector<std::uint8_t>>& presetData);
    // Releases the unit's render resources and everything made for it.
    void detach();
    // Applies a saved state to the ready unit; false (and no change) when
    // not ready or the data is not a property-list dictionary.
    bool applyPresetData(const std::vector<std::uint8_t>& presetData);

    // Renders a planar stereo block (two channels of one length) in place:
    // the unit reads the channels where they are and writes them there too,
    // unless it cannot work in place (then it writes its own buffers, copied
    // back). Passes the block through unless ready.
    void process(std::span<float> left, std::span<float> right) noexcept;

    bool isReady() const;
    // The unit's latency in samples at the attached rate (halves away from
    // zero), or 0 when not ready.
    std::int64_t latencySamples() const;

    State state() const;
    double sampleRate() const;
    std::shared_ptr<Unit> hostedUnit() const;

    // Called by reportPendingFailure, the first time rendering fails after
    // an attach. Set it before attaching.
    std::function<void(const std::string& reason)> onFailure;

    // Off the render thread: when rendering failed and the failure has not
    // been reported yet, calls onFailure with the reason ("render error "
    // and the status). True when it reported.
    bool reportPendingFailure();

    // "loading", "ready" or "failed: " and the reason.
    static std::string text(const State& state);

private:
    enum class Phase { loading, ready, failed };
    struct Render;

    // Replaces what the render thread uses; the previous render resources
    // are released once no buffer uses them any more.
    void publish(std::shared_ptr<Render> render);
    // Notes a failed render status for the control side; render thread.
    void noteFailure(Render& render, std::int32_t status) noexcept;

    // Control side.
    mutable std::mutex lock_;
    std::shared_ptr<Unit> unit_;
    Phase phase_ = Phase::loading;
    std::string failure_;
    double sampleRate_ = 48000.0;
    // Render side.
    RenderPublication<Render> render_;
    // Written by the render thread: the failed status (taken by state()) and
    // whether it awaits reportPendingFailure.
    std::atomic<bool> renderFailed_{false};
    std::atomic<bool> failurePending_{false};
    std::atomic<std::int32_t> failedStatus_{0};
};

namespace detail {
// "instantiation timed out after N s", N the time-out truncated to whole
// seconds.
std::string instantiationTimeoutText(double timeout);
// A sample rate the way the failure texts print it: 48000.0, 44100.5.
std::string sampleRateText(double sampleRate);
} // namespace detail

} // namespace kelmar
