#include "TapWorker/TapWorkerRenderer.hpp"

#include "TapWorker/AUSlotRegistry.hpp"
#include "WorkerProtocol/TapWorkerEvent.hpp"
#include "WorkerProtocol/TapWorkerEventWriter.hpp"

#include "KelmarCore/WantedPluginSlots.hpp"

#include "Platform/Audio/AudioHardware.hpp"

#include <algorithm>

namespace tolvan {

namespace {

// The renderer's plug-in slots reach the registry weakly: a slot rendered
// after the registry is gone passes audio unchanged.
AppRenderer::PluginHooks registryHooks(const std::shared_ptr<AUSlotRegistry>& slots)
{
    const std::weak_ptr<AUSlotRegistry> registry = slots;
    AppRenderer::PluginHooks hooks;
    hooks.render = [registry](const std::string& slotID, std::span<float> left, std::span<float> right) {
        if (const auto slots = registry.lock()) slots->process(slotID, left, right);
    };
    hooks.latency = [registry](const std::string& slotID) -> std::int64_t {
        const auto slots = registry.lock();
        return slots ? slots->latencySamples(slotID) : 0;
    };
    return hooks;
}

} // namespace

TapWorkerRenderer::TapWorkerRenderer(const TapWorkerState& state, std::shared_ptr<TapWorkerEventWriter> writer)
    : bundleID(state.app.id), renderSampleRate(state.sampleRate), auSlots(AUSlotRegistry::make()),
      writer(std::move(writer)), renderer(state, registryHooks(auSlots)),
      silent_(std::make_shared<std::atomic<bool>>(
          !kelmar::wantedPluginSlots({state.app.chain, state.globalListening.pluginChain()}).empty()))
{
    const std::weak_ptr<TapWorkerEventWriter> events = this->writer;
    auSlots->onFailure = [events](const std::string& slotID, const std::string& message) {
        if (const auto out = events.lock()) out->send(TapWorkerEvent::auFailure(slotID, message));
    };
    // What the worker says as it dies in a plug-in (see FaultReport).
    auSlots->crashLine = [](const std::string& slotID, const kelmar::AUComponentKey& key) {
        return TapWorkerEvent::auCrash(slotID, key.name).encodedLine().value_or("");
    };
}

TapWorkerRenderer::~TapWorkerRenderer() = default;

void TapWorkerRenderer::apply(const TapWorkerState& state)
{
    renderer.apply(state);
    if (audioUnitsEnabled)
        auSlots->sync({state.app.chain, state.globalListening.pluginChain()}, renderSampleRate);
}

void TapWorkerRenderer::enableAudioUnits(std::function<void()> settled)
{
    audioUnitsEnabled = true;
    const auto silent = silent_;
    const auto done = [silent, settled] {
        silent->store(false, std::memory_order_relaxed);
        if (settled) settled();
    };
    auSlots->onSettled = done;
    const TapWorkerState latest = renderer.state();
    auSlots->sync({latest.app.chain, latest.globalListening.pluginChain()}, latest.sampleRate);
    if (!auSlots->loading()) done();
}

void TapWorkerRenderer::render(std::span<float* const> channels, std::int64_t frames, std::uint64_t hostTime) noexcept
{
    // Host time is counted in nanoseconds.
    const double seconds = static_cast<double>(hostTime) / 1e9;
    renderer.render(channels, frames, seconds);
    if (!silent_->load(std::memory_order_relaxed) || frames <= 0) return;
    for (float* const channel : channels)
        if (channel != nullptr) std::fill_n(channel, frames, 0.0f);
}

} // namespace tolvan
