// What the isolated tap provider hears from its workers (their events and
// figures) and the questions it answers from the last of them.

#include "TolvanService/IsolatedTolvanTapProvider.hpp"

#include "TolvanService/IsolatedTapHandle.hpp"
#include "WorkerProtocol/TapWorkerLaunch.hpp"
#include "AudioQueries/AudioQueries.hpp"

#include "TolvanCore/TapActivityWindow.hpp"

#include "Support/Clock.hpp"

#include "Platform/Audio/AudioHardware.hpp"

#include <mutex>

namespace tolvan {

namespace {

constexpr float activityLevel = TapWorkerEvent::audibleLevel;
// How far back raw audio counts as a recent signal.
constexpr double recentSignalWindow = 2.0;

// When the worker's I/O, and its raw audio, last ran (seconds since 1970,
// under the state lock): now, while it says they run and is heard from
// (see TapWorkerEvent::keepAliveSeconds); when it was last heard from, once
// it has been silent for `silentAfter` seconds (it hangs).
double running(const IsolatedTapHandle& handle, double now, double silentAfter)
{
    return now - handle.heardAt <= silentAfter ? now : handle.heardAt;
}
double lastIO(const IsolatedTapHandle& handle, double now, double silentAfter)
{
    return handle.ioRunning ? running(handle, now, silentAfter) : handle.lastIOAt;
}
double lastRawAudio(const IsolatedTapHandle& handle, double now, double silentAfter)
{
    return handle.rawAudioRunning ? running(handle, now, silentAfter) : handle.lastRawAudioAt;
}

} // namespace

void IsolatedTolvanTapProvider::installReader(const std::shared_ptr<IsolatedTapHandle>& handle)
{
    const std::weak_ptr<IsolatedTolvanTapProvider> weakProvider = weak_from_this();
    const std::weak_ptr<IsolatedTapHandle> weakHandle = handle;
    handle->process.setReadabilityHandler([weakProvider, weakHandle](std::span<const std::uint8_t> chunk) {
        const auto self = weakProvider.lock();
        const auto source = weakHandle.lock();
        if (!self || !source) return;
        if (chunk.empty()) {
            source->outputEnded.signal();
            return;
        }
        std::vector<std::string> lines;
        {
            std::lock_guard guard(source->protocolLock);
            lines = source->protocolBuffer.append(chunk);
        }
        for (const auto& line : lines) {
            if (const auto event = TapWorkerEvent::decodeLine(line)) self->consume(*event, source);
        }
    });
}

void IsolatedTolvanTapProvider::consume(const TapWorkerEvent& event, const std::shared_ptr<IsolatedTapHandle>& handle)
{
    if (event.kind == TapWorkerEvent::readyKind) {
        // A worker of another version (its program replaced under this
        // service) is never given the application.
        if (const auto mismatch = TapWorkerLaunch::protocolMismatch(event.protocol, "it", "this service")) {
            handle->signalReady("refused: " + *mismatch);
            return;
        }
        updateMetrics(event, *handle);
        {
            std::lock_guard guard(stateLock_);
            handle->tapRunsSince = kelmar::Clock::secondsSince1970();
        }
        handle->signalReady(std::nullopt);
    } else if (event.kind == TapWorkerEvent::metricsKind) {
        updateMetrics(event, *handle);
        if (event.level && *event.level > activityLevel && onAudioActivity) onAudioActivity(handle->bundleID);
    } else if (event.kind == TapWorkerEvent::auFailureKind) {
        if (event.slotID && onAUSlotFailure)
            onAUSlotFailure(*event.slotID, event.message.value_or("plug-in failed in tap helper"));
    } else if (event.kind == TapWorkerEvent::auCrashKind) {
        if (!event.slotID) return;
        std::lock_guard guard(handle->protocolLock);
        handle->crashedIn.emplace(*event.slotID, event.message.value_or("plug-in"));
    } else if (event.kind == TapWorkerEvent::failureKind) {
        handle->signalReady(event.message.value_or("tap helper failed"));
    } else if (event.kind == TapWorkerEvent::appliedKind) {
        if (event.sequence) handle->stateApplied(*event.sequence);
    } else if (event.kind == TapWorkerEvent::resyncKind) {
        handle->sendWholeState();
        if (auto state = stateFor(handle->bundleID)) handle->postState(std::move(*state));
    }
}

void IsolatedTolvanTapProvider::updateMetrics(const TapWorkerEvent& event, IsolatedTapHandle& handle)
{
    std::lock_guard guard(stateLock_);
    if (event.level) handle.meterLevel = *event.level;
    if (event.sampleRate) handle.sampleRate = *event.sampleRate;
    if (event.tapBufferFrames) handle.tapBufferFrames = *event.tapBufferFrames;
    if (event.outputBufferFrames) handle.outputBufferFrames = *event.outputBufferFrames;
    if (event.latencySamples) handle.latencySamples = *event.latencySamples;
    if (event.sourceDeviceUID) handle.sourceDeviceUID = *event.sourceDeviceUID;
    if (event.targetDeviceUID) handle.targetDeviceUID = *event.targetDeviceUID;
    if (event.lastIOAt) handle.lastIOAt = *event.lastIOAt;
    if (event.lastRawAudioAt) handle.lastRawAudioAt = *event.lastRawAudioAt;
    if (event.ioRunning) handle.ioRunning = *event.ioRunning;
    if (event.rawAudioRunning) handle.rawAudioRunning = *event.rawAudioRunning;
    handle.heardAt = kelmar::Clock::secondsSince1970();
}

std::string IsolatedTolvanTapProvider::sourceDevice(const std::string& bundleID) const
{
    std::lock_guard guard(stateLock_);
    const auto handle = live(bundleID);
    return handle ? handle->sourceDeviceUID : std::string();
}

std::string IsolatedTolvanTapProvider::targetDevice(const std::string& bundleID) const
{
    std::lock_guard guard(stateLock_);
    const auto handle = live(bundleID);
    return handle ? handle->targetDeviceUID : std::string();
}

void IsolatedTolvanTapProvider::adoptDefaultOutput(const std::string& uid)
{
    if (!queries_.hardware().capabilities().tapHearsItsProcessesWhereverTheyPlay) return;
    std::lock_guard guard(stateLock_);
    for (auto& [bundleID, handle] : liveHandles_) handle->sourceDeviceUID = uid;
}

IsolatedTolvanTapProvider::BufferFrames IsolatedTolvanTapProvider::bufferFrames(const std::string& bundleID) const
{
    std::lock_guard guard(stateLock_);
    const auto handle = live(bundleID);
    return handle ? BufferFrames{handle->tapBufferFrames, handle->outputBufferFrames} : BufferFrames{};
}

double IsolatedTolvanTapProvider::sampleRate(const std::string& bundleID) const
{
    std::lock_guard guard(stateLock_);
    const auto handle = live(bundleID);
    return handle ? handle->sampleRate : 0.0;
}

float IsolatedTolvanTapProvider::level(const std::string& bundleID) const
{
    std::lock_guard guard(stateLock_);
    const auto handle = live(bundleID);
    return handle ? handle->meterLevel : 0.0f;
}

std::optional<bool> IsolatedTolvanTapProvider::recentAudioSignal(const std::string& bundleID) const
{
    std::lock_guard guard(stateLock_);
    const auto handle = live(bundleID);
    if (!handle || !handle->process.isRunning()) return std::nullopt;
    const double now = kelmar::Clock::secondsSince1970();
    return TapActivityWindow::recentSignal(
        lastRawAudio(*handle, now, timing_.silentWorkerAfter), handle->createdAt, lastIO(*handle, now, timing_.silentWorkerAfter), now, recentSignalWindow);
}

bool IsolatedTolvanTapProvider::ioStale(const std::string& bundleID, double olderThan) const
{
    std::lock_guard guard(stateLock_);
    const auto handle = live(bundleID);
    if (!handle) return false;
    if (!handle->process.isRunning()) return true;
    const double now = kelmar::Clock::secondsSince1970();
    return now - lastIO(*handle, now, timing_.silentWorkerAfter) > olderThan;
}

bool IsolatedTolvanTapProvider::processGroupChanged(const std::string& bundleID,
    const std::optional<TapProcessIdentity>& current) const
{
    TapProcessIdentity recorded;
    std::string target;
    {
        std::lock_guard guard(stateLock_);
        const auto handle = live(bundleID);
        if (!handle) return false;
        recorded = handle->processIdentity;
        target = handle->targetDeviceUID;
    }
    // Read afresh outside the lock: it asks the audio hardware.
    TapProcessIdentity now = current ? *current : queries_.processGroup(bundleID).identity;
    if (!recorded.needsRefresh(now)) return false;
    // A platform that reports held audio where the tap plays it shows the
    // tap's own device once the worker runs: no move to rebuild for. Only
    // the devices can then be what differs, so the audio system is asked
    // for the tap's device only here, not for every tap at every health
    // pass (a read that waits on the audio host).
    if (now.outputDevices.size() != 1 || target.empty() || queries_.deviceID(target) != *now.outputDevices.begin())
        return true;
    now.outputDevices = recorded.outputDevices;
    return recorded.needsRefresh(now);
}

std::optional<IsolatedTolvanTapProvider::WorkerSnapshot> IsolatedTolvanTapProvider::workerSnapshot(
    const std::string& bundleID, bool withProcesses) const
{
    std::lock_guard guard(stateLock_);
    const auto handle = live(bundleID);
    if (!handle) return std::nullopt;
    const double now = kelmar::Clock::secondsSince1970();
    return WorkerSnapshot{handle->process.isRunning(), handle->sourceDeviceUID, handle->targetDeviceUID,
                          lastIO(*handle, now, timing_.silentWorkerAfter), lastRawAudio(*handle, now, timing_.silentWorkerAfter), handle->createdAt,
                          handle->meterLevel, handle->tapBufferFrames, handle->outputBufferFrames,
                          handle->sampleRate, withProcesses ? handle->processIdentity : TapProcessIdentity{},
                          handle->outputDevicesBeforeTap, handle->latencySamples,
                          handle->tapRunsSince};
}

} // namespace tolvan
