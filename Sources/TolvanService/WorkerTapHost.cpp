#include "TolvanService/WorkerTapHost.hpp"

#include "TolvanService/IsolatedTolvanTapProvider.hpp"
#include "WorkerProtocol/TapWorkerLaunch.hpp"

#include "Platform/Audio/AudioHardware.hpp"
#include "Platform/Audio/StreamHolding.hpp"

#include <utility>

namespace tolvan {

std::shared_ptr<WorkerTapHost> WorkerTapHost::make(std::shared_ptr<IsolatedTolvanTapProvider> provider)
{
    auto host = std::make_shared<WorkerTapHost>(PrivateTag{}, std::move(provider));
    host->forwardCallbacks();
    return host;
}

WorkerTapHost::WorkerTapHost(PrivateTag, std::shared_ptr<IsolatedTolvanTapProvider> provider)
    : provider_(std::move(provider))
{
}

// The provider reaches this object weakly: the provider is owned by it.
void WorkerTapHost::forwardCallbacks()
{
    const std::weak_ptr<WorkerTapHost> weak = weak_from_this();
    provider_->workerStateFor = [weak](const std::string& id) -> std::optional<TapWorkerState> {
        const auto self = weak.lock();
        if (!self || !self->workerStateFor) return std::nullopt;
        return self->workerStateFor(id);
    };
    provider_->onAudioActivity = [weak](const std::string& id) {
        const auto self = weak.lock();
        if (self && self->onAudioActivity) self->onAudioActivity(id);
    };
    provider_->routeFor = [weak](const std::string& id) -> std::string {
        const auto self = weak.lock();
        if (!self || !self->routeFor) return {};
        return self->routeFor(id);
    };
    provider_->processGroupFor = [weak](const std::string& id) -> std::optional<TapProcessIdentity> {
        const auto self = weak.lock();
        if (!self || !self->processGroupFor) return std::nullopt;
        return self->processGroupFor(id);
    };
    // The keeper sees the graph the workers' taps are in.
    provider_->prepareHold = [hardware = provider_->hardware()](const std::string& id, const std::string& route,
                                 bool starting) {
        auto* const holding = hardware->streamHolding();
        if (!holding) return;
        if (starting) holding->prepareHold(TapWorkerLaunch::tapName(id), id, route);
        else holding->dropPreparedHold(TapWorkerLaunch::tapName(id));
    };
    provider_->onTapFailure = [weak](const std::string& id, const std::string& message, const TapHandle& handle) {
        const auto self = weak.lock();
        if (self && self->onTapFailure) self->onTapFailure(id, message, handle);
    };
    provider_->onAUSlotFailure = [weak](const std::string& slotID, const std::string& message) {
        const auto self = weak.lock();
        if (self && self->onAUSlotFailure) self->onAUSlotFailure(slotID, message);
    };
    provider_->startsAgainIn = [weak](const std::string& id, double seconds) {
        const auto self = weak.lock();
        if (self && self->startsAgainIn) self->startsAgainIn(id, seconds);
    };
}

TapHandle WorkerTapHost::createTap(const std::string& bundleID) { return provider_->createTap(bundleID); }
void WorkerTapHost::destroyTap(const TapHandle& handle) { provider_->destroyTap(handle); }
void WorkerTapHost::retireReplacedTap(const TapHandle& handle) { provider_->retireReplacedTap(handle); }
void WorkerTapHost::destroyTaps(const std::vector<TapHandle>& handles) { provider_->destroyTaps(handles); }
void WorkerTapHost::endCreations() { provider_->endCreations(); }
void WorkerTapHost::stopStarting() { provider_->stopStarting(); }
std::size_t WorkerTapHost::concurrentCreations() const { return provider_->startsAtOnce(); }
void WorkerTapHost::syncStates() { provider_->syncStates(); }
void WorkerTapHost::syncState(const std::string& bundleID) { provider_->syncState(bundleID); }
RuntimeTapHost::AppliedStatesWait WorkerTapHost::appliedStatesWait(const std::set<std::string>& bundleIDs)
{
    return provider_->appliedStatesWait(bundleIDs);
}

std::string WorkerTapHost::sourceDevice(const std::string& bundleID) const { return provider_->sourceDevice(bundleID); }
std::string WorkerTapHost::targetDevice(const std::string& bundleID) const { return provider_->targetDevice(bundleID); }

bool WorkerTapHost::ioStale(const std::string& bundleID, double olderThan) const
{
    return provider_->ioStale(bundleID, olderThan);
}

bool WorkerTapHost::processGroupChanged(const std::string& bundleID,
                                        const std::optional<TapProcessIdentity>& current) const
{
    return provider_->processGroupChanged(bundleID, current);
}

namespace {

// Taken over from the provider's copy rather than copied again: a status
// reads every controlled application's facts.
std::optional<RuntimeTapHost::WorkerFacts> factsOf(std::optional<IsolatedTolvanTapProvider::WorkerSnapshot> snapshot)
{
    if (!snapshot) return std::nullopt;
    return RuntimeTapHost::WorkerFacts{snapshot->running,
                                       std::move(snapshot->sourceDeviceUID),
                                       std::move(snapshot->targetDeviceUID),
                                       snapshot->lastIOAt,
                                       snapshot->lastRawAudioAt,
                                       snapshot->createdAt,
                                       snapshot->level,
                                       snapshot->tapBufferFrames,
                                       snapshot->outputBufferFrames,
                                       snapshot->sampleRate,
                                       std::move(snapshot->builtFor),
                                       std::move(snapshot->outputDevicesBeforeTap),
                                       snapshot->latencySamples,
                                       snapshot->readyAt,
                                       snapshot->soundShown};
}

} // namespace

std::optional<RuntimeTapHost::WorkerFacts> WorkerTapHost::workerFacts(const std::string& bundleID) const
{
    return factsOf(provider_->workerSnapshot(bundleID));
}

std::optional<RuntimeTapHost::WorkerFacts> WorkerTapHost::workerFactsForStatus(const std::string& bundleID) const
{
    return factsOf(provider_->workerSnapshot(bundleID, false));
}

bool WorkerTapHost::streamsOnTheirWay(const std::string& bundleID) const
{
    // The keeper sees the graph the workers' taps are in.
    auto* const holding = provider_->hardware()->streamHolding();
    return holding && holding->tapHasItsStreams(TapWorkerLaunch::tapName(bundleID)) == false;
}

std::optional<platform::audio::StreamHolding::UnheardStreams> WorkerTapHost::whyUnheard(const std::string& bundleID) const
{
    auto* const holding = provider_->hardware()->streamHolding();
    if (holding == nullptr) return std::nullopt;
    return holding->whyTapHearsNothing(TapWorkerLaunch::tapName(bundleID));
}

bool WorkerTapHost::restartPending(const std::string& bundleID) const { return provider_->restartPending(bundleID); }

void WorkerTapHost::resetCreationBackoff() { provider_->resetCreationBackoff(); }

void WorkerTapHost::adoptDefaultOutput(const std::string& uid) { provider_->adoptDefaultOutput(uid); }

void WorkerTapHost::watchMetrics(bool watched) { provider_->watchMetrics(watched); }

} // namespace tolvan
