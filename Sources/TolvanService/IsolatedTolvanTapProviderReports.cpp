// What the isolated tap provider hears from its workers (see the header).

#include "TolvanService/IsolatedTolvanTapProviderReports.hpp"

#include "TolvanService/IsolatedTapHandle.hpp"
#include "WorkerProtocol/TapWorkerEvent.hpp"
#include "WorkerProtocol/TapWorkerLaunch.hpp"

#include "TolvanCore/TapActivityWindow.hpp"

#include "Support/Clock.hpp"

#include "Platform/Audio/AudioHardware.hpp"

#include <mutex>
#include <span>
#include <vector>

namespace tolvan {

namespace {

constexpr float activityLevel = TapWorkerEvent::audibleLevel;
// How far back raw audio counts as a recent signal.
constexpr double recentSignalWindow = 2.0;

// When the worker's I/O, and its raw audio, last ran (seconds since 1970,
// under the figures' lock): now, while it says they run and is heard from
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

IsolatedTolvanTapProviderReports::IsolatedTolvanTapProviderReports(IsolatedTolvanTapProviderReportsPort& port,
    const AudioQueries& queries, double silentAfter)
    : port_(port), queries_(queries), silentAfter_(silentAfter)
{
}

void IsolatedTolvanTapProviderReports::listen(const std::shared_ptr<IsolatedTapHandle>& handle)
{
    const std::weak_ptr<IsolatedTapHandle> weakHandle = handle;
    handle->process.setReadabilityHandler([weakSelf = self_, weakHandle](std::span<const std::uint8_t> chunk) {
        const auto self = weakSelf.lock();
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

void IsolatedTolvanTapProviderReports::consume(const TapWorkerEvent& event, const std::shared_ptr<IsolatedTapHandle>& handle)
{
    if (event.kind == TapWorkerEvent::readyKind) {
        // A worker of another version (its program replaced under this
        // service) is never given the application.
        if (const auto mismatch = TapWorkerLaunch::protocolMismatch(event.protocol, "it", "this service")) {
            handle->signalReady("refused: " + *mismatch);
            return;
        }
        updateFigures(event, *handle);
        {
            std::lock_guard guard(figuresLock_);
            handle->tapRunsSince = kelmar::Clock::secondsSince1970();
        }
        handle->signalReady(std::nullopt);
    } else if (event.kind == TapWorkerEvent::metricsKind) {
        updateFigures(event, *handle);
        if (event.level && *event.level > activityLevel) port_.audioHeard(handle->bundleID);
    } else if (event.kind == TapWorkerEvent::auFailureKind) {
        if (event.slotID) port_.slotFailed(*event.slotID, event.message.value_or("plug-in failed in tap helper"));
    } else if (event.kind == TapWorkerEvent::auCrashKind) {
        if (!event.slotID) return;
        std::lock_guard guard(handle->protocolLock);
        handle->crashedIn.emplace(*event.slotID, event.message.value_or("plug-in"));
    } else if (event.kind == TapWorkerEvent::failureKind) {
        handle->signalReady(event.message.value_or("tap helper failed"));
    } else if (event.kind == TapWorkerEvent::appliedKind) {
        if (event.sequence) handle->stateApplied(*event.sequence);
    } else if (event.kind == TapWorkerEvent::resyncKind) {
        port_.resendState(*handle);
    } else if (event.kind == TapWorkerEvent::moveMarkedKind) {
        port_.moveMarked();
    }
}

void IsolatedTolvanTapProviderReports::updateFigures(const TapWorkerEvent& event, IsolatedTapHandle& handle)
{
    std::lock_guard guard(figuresLock_);
    if (event.level) handle.meterLevel = *event.level;
    if (event.level && *event.level > 0) handle.soundShown = true;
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

std::string IsolatedTolvanTapProviderReports::sourceDevice(const std::string& bundleID) const
{
    const auto handle = port_.liveWorker(bundleID);
    std::lock_guard guard(figuresLock_);
    return handle ? handle->sourceDeviceUID : std::string();
}

std::string IsolatedTolvanTapProviderReports::targetDevice(const std::string& bundleID) const
{
    const auto handle = port_.liveWorker(bundleID);
    std::lock_guard guard(figuresLock_);
    return handle ? handle->targetDeviceUID : std::string();
}

void IsolatedTolvanTapProviderReports::adoptDefaultOutput(const std::string& uid)
{
    if (!queries_.hardware().capabilities().tapHearsItsProcessesWhereverTheyPlay) return;
    const auto workers = port_.liveWorkers();
    std::lock_guard guard(figuresLock_);
    for (const auto& [bundleID, handle] : workers) handle->sourceDeviceUID = uid;
}

IsolatedTolvanTapProviderReports::BufferFrames IsolatedTolvanTapProviderReports::bufferFrames(const std::string& bundleID) const
{
    const auto handle = port_.liveWorker(bundleID);
    std::lock_guard guard(figuresLock_);
    return handle ? BufferFrames{handle->tapBufferFrames, handle->outputBufferFrames} : BufferFrames{};
}

double IsolatedTolvanTapProviderReports::sampleRate(const std::string& bundleID) const
{
    const auto handle = port_.liveWorker(bundleID);
    std::lock_guard guard(figuresLock_);
    return handle ? handle->sampleRate : 0.0;
}

float IsolatedTolvanTapProviderReports::level(const std::string& bundleID) const
{
    const auto handle = port_.liveWorker(bundleID);
    std::lock_guard guard(figuresLock_);
    return handle ? handle->meterLevel : 0.0f;
}

std::optional<bool> IsolatedTolvanTapProviderReports::recentAudioSignal(const std::string& bundleID) const
{
    const auto handle = port_.liveWorker(bundleID);
    std::lock_guard guard(figuresLock_);
    if (!handle || !handle->process.isRunning()) return std::nullopt;
    const double now = kelmar::Clock::secondsSince1970();
    return TapActivityWindow::recentSignal(
        lastRawAudio(*handle, now, silentAfter_), handle->createdAt, lastIO(*handle, now, silentAfter_), now, recentSignalWindow);
}

bool IsolatedTolvanTapProviderReports::ioStale(const std::string& bundleID, double olderThan) const
{
    const auto handle = port_.liveWorker(bundleID);
    std::lock_guard guard(figuresLock_);
    if (!handle) return false;
    if (!handle->process.isRunning()) return true;
    const double now = kelmar::Clock::secondsSince1970();
    return now - lastIO(*handle, now, silentAfter_) > olderThan;
}

bool IsolatedTolvanTapProviderReports::processGroupChanged(const std::string& bundleID,
    const std::optional<TapProcessIdentity>& current) const
{
    TapProcessIdentity recorded;
    std::string target;
    {
        const auto handle = port_.liveWorker(bundleID);
        if (!handle) return false;
        std::lock_guard guard(figuresLock_);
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

std::optional<IsolatedTolvanTapProviderReports::WorkerSnapshot> IsolatedTolvanTapProviderReports::workerSnapshot(
    const std::string& bundleID, bool withProcesses) const
{
    const auto handle = port_.liveWorker(bundleID);
    std::lock_guard guard(figuresLock_);
    if (!handle) return std::nullopt;
    const double now = kelmar::Clock::secondsSince1970();
    return WorkerSnapshot{handle->process.isRunning(), handle->sourceDeviceUID, handle->targetDeviceUID,
                          lastIO(*handle, now, silentAfter_), lastRawAudio(*handle, now, silentAfter_), handle->createdAt,
                          handle->meterLevel, handle->tapBufferFrames, handle->outputBufferFrames,
                          handle->sampleRate, withProcesses ? handle->processIdentity : TapProcessIdentity{},
                          handle->outputDevicesBeforeTap, handle->latencySamples,
                          handle->tapRunsSince, handle->soundShown};
}

} // namespace tolvan
