#include "TolvanService/TapWorkerRenderer.hpp"

#include "TolvanService/AUSlotRegistry.hpp"
#include "TolvanService/TapWorkerEvent.hpp"
#include "TolvanService/TapWorkerEventWriter.hpp"
#include "TolvanService/WorkerDummyTaps.hpp"

#include "TolvanCore/EngagementEngine.hpp"

#include "Support/Clock.hpp"

#include "Platform/CoreAudio/AudioHardware.hpp"

namespace tolvan {

namespace {

// A configuration holding only what the worker renders: its one
// application, the duck rules and global listening; everything else empty
// or at its default.
TolvanConfig workerConfig(const TapWorkerState& state)
{
    TolvanConfig config;
    config.schemaVersion = 2;
    config.apps = {state.app};
    config.duckRules = state.duckRules;
    config.globalListening = state.globalListening;
    return config;
}

} // namespace

TapWorkerRenderer::TapWorkerRenderer(const TapWorkerState& state, std::shared_ptr<TapWorkerEventWriter> writer)
    : bundleID(state.app.id), renderSampleRate(state.sampleRate),
      engine(EngagementEngine::create(workerConfig(state), std::make_shared<WorkerDummyTaps>(),
          AutoDirectList{{}, kelmar::Clock::secondsSince1970()}, state.sampleRate, true)),
      auSlots(AUSlotRegistry::make()), writer(std::move(writer)), latestState(state)
{
    const std::weak_ptr<AUSlotRegistry> registry = auSlots;
    engine->externalAURender = [registry](const std::string& slotID, std::span<float> buffer) {
        if (const auto slots = registry.lock()) slots->process(slotID, buffer);
    };
    engine->externalAULatency = [registry](const std::string& slotID) -> std::int64_t {
        const auto slots = registry.lock();
        return slots ? slots->latencySamples(slotID) : 0;
    };
    const std::weak_ptr<TapWorkerEventWriter> events = this->writer;
    auSlots->onFailure = [events](const std::string& slotID, const std::string& message) {
        if (const auto out = events.lock()) out->send(TapWorkerEvent::auFailure(slotID, message));
    };
    apply(state);
}

TapWorkerRenderer::~TapWorkerRenderer() = default;

void TapWorkerRenderer::apply(const TapWorkerState& state)
{
    latestState = state;
    latestState.sampleRate = renderSampleRate;

    TolvanConfig config = engine->config();
    config.apps = {state.app};
    config.duckRules = state.duckRules;
    config.globalListening = state.globalListening;
    engine->apply(std::move(config));
    engine->setForceEngaged({bundleID}, {});
    engine->setStageMode(state.stageMode);
    engine->defaultOutputChanged(state.currentDefaultOutputUID, true);
    engine->setFollowMe(state.followMeHero, state.followMeBackgroundGain);
    engine->setSoftMasterGain(state.softMasterGain);
    engine->setManualDuckDB(state.manualDuckDB);
    engine->setAutoDuck(state.autoDuckApps, state.autoDuckDB);
    engine->setLoudnessGuard(state.loudnessGuardActive, state.loudnessGuardCeilingDBFS);
    engine->setActiveTriggers(state.activeDuckTriggers);
    if (audioUnitsEnabled)
        auSlots->sync({state.app.chain, state.globalListening.pluginChain()}, renderSampleRate);
}

void TapWorkerRenderer::render(std::span<float> buffer, std::int64_t frames, std::uint64_t hostTime) noexcept
{
    const double seconds = static_cast<double>(platform::coreaudio::AudioConvertHostTimeToNanos(hostTime)) / 1e9;
    engine->advanceDucking(frames, seconds);
    engine->render(bundleID, buffer);
}

} // namespace tolvan
