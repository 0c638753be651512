#pragma once

// What a tap worker renders its application through: the application's
// renderer, configured from its worker state alone, and its own plug-in
// slot registry for the plug-ins the renderer's slots reach. Always at the
// rate of the tap's stream: the sample rate the service sends is never used
// for rendering.

#include "TapWorker/AppRenderer.hpp"
#include "TolvanCore/TapWorkerState.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace tolvan {

class AUSlotRegistry;
class TapWorkerEventWriter;

class TapWorkerRenderer {
public:
    // Builds the renderer and the registry for the state's application and
    // applies the state (hosted plug-ins stay off until enabled).
    TapWorkerRenderer(const TapWorkerState& state, std::shared_ptr<TapWorkerEventWriter> writer);
    ~TapWorkerRenderer();
    TapWorkerRenderer(const TapWorkerRenderer&) = delete;
    TapWorkerRenderer& operator=(const TapWorkerRenderer&) = delete;

    // Brings the renderer (and, once enabled, the plug-in slots) in line
    // with a new state.
    void apply(const TapWorkerState& state);

    // One I/O cycle on the real-time thread: renders its channels in place
    // at the cycle's host time (see AppRenderer::render). Allocates, frees,
    // logs and writes nothing.
    void render(std::span<float* const> channels, std::int64_t frames, std::uint64_t hostTime) noexcept;

    // The last state applied, at the render rate.
    TapWorkerState latestState() const { return renderer.state(); }

    const std::string bundleID;
    const double renderSampleRate;
    const std::shared_ptr<AUSlotRegistry> auSlots;
    const std::shared_ptr<TapWorkerEventWriter> writer;
    AppRenderer renderer;

    // Set once, when the worker reports "ready"; from then on every state
    // also brings the hosted plug-ins in line.
    bool audioUnitsEnabled = false;
    // Enables the hosted plug-ins (see audioUnitsEnabled) and loads those
    // of the latest state. A renderer made for a chain with hosted plug-ins
    // renders silence until they have loaded (or failed to): heard without
    // them, the application would be unprocessed, louder than its chain
    // plays it (an amplifier at -50 dB), on its first cycles. `settled` is
    // called then too (on the loading thread, or here when nothing loads).
    void enableAudioUnits(std::function<void()> settled);
    // Whether it renders silence while its plug-ins load (see enableAudioUnits).
    bool silentUntilPluginsPlay() const { return silent_->load(std::memory_order_relaxed); }

private:
    std::shared_ptr<std::atomic<bool>> silent_;
};

} // namespace tolvan
