#pragma once

// What a tap worker renders its application through: its own engagement
// engine, configured from the application's worker state alone, and its own
// Audio Unit slot registry. Always at the rate of the tap's stream: the
// sample rate the service sends is never used for rendering.

#include "TolvanCore/TapWorkerState.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace tolvan {

class AUSlotRegistry;
class EngagementEngine;
class TapWorkerEventWriter;

class TapWorkerRenderer {
public:
    // Builds the engine and the registry for the state's application and
    // applies the state (Audio Units stay off until enabled).
    TapWorkerRenderer(const TapWorkerState& state, std::shared_ptr<TapWorkerEventWriter> writer);
    ~TapWorkerRenderer();
    TapWorkerRenderer(const TapWorkerRenderer&) = delete;
    TapWorkerRenderer& operator=(const TapWorkerRenderer&) = delete;

    // Brings the engine (and, once enabled, the Audio Unit slots) in line
    // with a new state.
    void apply(const TapWorkerState& state);

    // One I/O cycle on the real-time thread: advances the Auto-Duck
    // envelopes by the cycle's host time, then renders the buffer in place.
    // Allocates, frees, logs and writes nothing.
    void render(std::span<float> buffer, std::int64_t frames, std::uint64_t hostTime) noexcept;

    const std::string bundleID;
    const double renderSampleRate;
    const std::shared_ptr<EngagementEngine> engine;
    const std::shared_ptr<AUSlotRegistry> auSlots;
    const std::shared_ptr<TapWorkerEventWriter> writer;

    // The last state applied, at the render rate.
    TapWorkerState latestState;
    // Set once, when the worker reports "ready"; from then on every state
    // also brings the hosted Audio Units in line.
    bool audioUnitsEnabled = false;
};

} // namespace tolvan
