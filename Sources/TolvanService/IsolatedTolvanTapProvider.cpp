#include "TolvanService/IsolatedTolvanTapProvider.hpp"

#include "TolvanService/IsolatedTapHandle.hpp"
#include "WorkerProtocol/TapWorkerEnvelope.hpp"
#include "WorkerProtocol/TapWorkerEvent.hpp"
#include "WorkerProtocol/TapWorkerLaunch.hpp"
#include "AudioQueries/AudioQueries.hpp"
#include "TolvanService/WorkerStateWriter.hpp"

#include "TolvanCore/TapActivityWindow.hpp"
#include "TolvanCore/TolvanTapSafety.hpp"
#include "TolvanCore/Log.hpp"

#include "Support/BackgroundQueue.hpp"
#include "Support/Clock.hpp"
#include "Support/FileIO.hpp"

#include "Platform/Audio/AudioHardware.hpp"
#include "Platform/Dispatch/SerialQueue.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace tolvan {

namespace {

constexpr float activityLevel = TapWorkerEvent::audibleLevel;
// How far back raw audio counts as a recent signal.
constexpr double recentSignalWindow = 2.0;
// How long a worker that ended may take to deliver what it wrote last.
constexpr double lastWordsTimeout = 1.0;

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

// Whether a live worker's end, unasked, is a crash: anything but a signal
// that comes from outside (a user, the system, or this service stopping it).
bool isCrash(const platform::process::ChildProcess& process)
{
    if (!process.terminatedBySignal()) return true;
    switch (process.terminationStatus()) {
    case SIGKILL:
    case SIGTERM:
    case SIGINT:
    case SIGHUP:
        return false;
    default:
        return true;
    }
}

// Before the next start after the n-th crash in a row: none after the
// first, then 2 s doubling up to 30 s.
double restartDelay(std::int64_t crashes)
{
    if (crashes <= 1) return 0;
    return std::fmin(2.0 * std::ldexp(1.0, static_cast<int>(std::min<std::int64_t>(crashes - 2, 8))), 30.0);
}

// The outputs a creation was tried for: the default output and the route,
// each with the object it names now. The same outputs retried too soon are
// refused quietly.
std::string creationIssue(const std::string& routeUID)
{
    const std::string defaultOutput = AudioQueries::defaultOutputUID().value_or("");
    return defaultOutput + ":" + std::to_string(AudioQueries::deviceID(defaultOutput).value_or(0)) + "|"
        + routeUID + ":" + std::to_string(AudioQueries::deviceID(routeUID).value_or(0));
}

// Waits for the worker's "ready"; the reason it failed, if it did.
std::optional<std::string> awaitReady(IsolatedTapHandle& handle, double timeout)
{
    const bool signalled = handle.ready.wait(timeout);
    std::optional<std::string> error;
    {
        std::lock_guard guard(handle.protocolLock);
        error = handle.readyError;
    }
    if (error) return error;
    if (!signalled || !handle.process.isRunning()) return std::string("tap helper start timed out");
    return std::nullopt;
}

// From the owner's latest reading when it has the application: reading
// afresh asks the hardware about every process, once per worker started.
AudioQueries::ProcessGroup processGroupOf(
    const std::function<std::optional<TapProcessIdentity>(const std::string&)>& latest, const std::string& id)
{
    if (const auto known = latest ? latest(id) : std::nullopt; known && !known->objects.empty()) {
        AudioQueries::ProcessGroup group;
        group.objects.assign(known->objects.begin(), known->objects.end());
        group.pids = known->pids;
        group.identity = *known;
        return group;
    }
    return AudioQueries::processGroup(id);
}

} // namespace

// ---- the handle ------------------------------------------------------------

IsolatedTapHandle::IsolatedTapHandle(std::string bundleID, std::filesystem::path executable,
    std::vector<std::string> arguments, std::string name)
    : bundleID(std::move(bundleID)), createdAt(kelmar::Clock::secondsSince1970()),
      process(std::move(executable), std::move(arguments), std::move(name)), lastIOAt(createdAt)
{
}

IsolatedTapHandle::IsolatedTapHandle(std::string bundleID, platform::process::ChildProcess running)
    : bundleID(std::move(bundleID)), createdAt(kelmar::Clock::secondsSince1970()), process(std::move(running)),
      lastIOAt(createdAt)
{
}

IsolatedTapHandle::~IsolatedTapHandle() { stateWriter_.reset(); }

bool IsolatedTapHandle::send(const TapWorkerEnvelope& envelope)
{
    const auto line = envelope.encodedLine();
    if (!line) return false;
    std::lock_guard guard(writeLock_);
    return process.writeToInput(*line);
}

void IsolatedTapHandle::startStateWriter(std::function<void()> onStalled, const TapWorkerState& given)
{
    stateWriter_ = std::make_unique<WorkerStateWriter>(
        "tolvan.worker-state." + bundleID,
        [this](const std::string& line) {
            std::lock_guard guard(writeLock_);
            return process.writeToInput(line);
        },
        std::move(onStalled), given);
    std::lock_guard guard(sequenceLock_);
    lastPosted_ = given;
}

void IsolatedTapHandle::postState(TapWorkerState state)
{
    if (!stateWriter_) return;
    std::int64_t sequence = 0;
    {
        std::lock_guard guard(sequenceLock_);
        if (lastPosted_ == state) return;
        lastPosted_ = state;
        sequence = ++postedSequence_;
    }
    stateWriter_->post(std::move(state), sequence);
}

void IsolatedTapHandle::sendWholeState()
{
    if (!stateWriter_) return;
    {
        std::lock_guard guard(sequenceLock_);
        lastPosted_.reset();
    }
    stateWriter_->sendWhole();
}

std::int64_t IsolatedTapHandle::postedState()
{
    std::lock_guard guard(sequenceLock_);
    return postedSequence_;
}

bool IsolatedTapHandle::waitForAppliedState(std::int64_t sequence, double seconds)
{
    if (sequence == 0) return true;
    if (!stateWriter_ || stateWriter_->stalled()) return false;
    std::unique_lock guard(sequenceLock_);
    return stateAppliedSignal_.wait_for(guard, std::chrono::duration<double>(seconds),
        [&] { return appliedSequence_ >= sequence; });
}

void IsolatedTapHandle::stateApplied(std::int64_t sequence)
{
    {
        std::lock_guard guard(sequenceLock_);
        appliedSequence_ = std::max(appliedSequence_, sequence);
    }
    stateAppliedSignal_.notify_all();
}

void IsolatedTapHandle::signalReady(std::optional<std::string> error)
{
    std::lock_guard guard(protocolLock);
    if (readySignaled) return;
    readySignaled = true;
    readyError = std::move(error);
    ready.signal();
}

// ---- the provider ----------------------------------------------------------

std::shared_ptr<IsolatedTolvanTapProvider> IsolatedTolvanTapProvider::make() { return make(Timing{}); }

std::shared_ptr<IsolatedTolvanTapProvider> IsolatedTolvanTapProvider::make(Timing timing)
{
    return std::shared_ptr<IsolatedTolvanTapProvider>(new IsolatedTolvanTapProvider(std::move(timing)));
}

IsolatedTolvanTapProvider::IsolatedTolvanTapProvider(Timing timing) : timing_(std::move(timing)) {}

IsolatedTolvanTapProvider::~IsolatedTolvanTapProvider() = default;

double IsolatedTolvanTapProvider::uptime() const
{
    return timing_.uptime ? timing_.uptime() : kelmar::Clock::uptime();
}

std::optional<std::string> IsolatedTolvanTapProvider::unsafeWorkerExecutable(const std::filesystem::path& path)
{
    if (!path.is_absolute()) return "not an absolute path";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::string("cannot be read: ") + std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return "owned by another user";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by group or others";
    return std::nullopt;
}

std::filesystem::path IsolatedTolvanTapProvider::besideThisProgram()
{
    // The folder this program runs from, whatever path it was started by
    // (a program replaced while it runs still names its folder).
    std::error_code error;
    const std::filesystem::path own = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !own.is_absolute()) return {};
    return own.parent_path() / workerProgramName;
}

std::filesystem::path IsolatedTolvanTapProvider::workerExecutableURL()
{
    const std::filesystem::path own = besideThisProgram();
    const char* fromEnvironment = std::getenv(workerExecutableVariable);
    if (fromEnvironment == nullptr || *fromEnvironment == '\0') return own;
    const std::filesystem::path named = fromEnvironment;
    const auto unsafe = unsafeWorkerExecutable(named);
    if (!unsafe) return named;
    // Said once per value: taps are created often.
    static std::mutex reportedLock;
    static std::string reported;
    std::lock_guard guard(reportedLock);
    if (reported != named.native()) {
        reported = named.native();
        Log::info(std::string("tolvan: ignoring ") + workerExecutableVariable + "=" + named.string() + " (" + *unsafe
                  + "); tap workers run " + own.string());
    }
    return own;
}

TapHandle IsolatedTolvanTapProvider::createTap(const std::string& id)
{
    const TapHandle handle = makeTap(id);
    // A spare taken is replaced, and one is kept from the first tap on;
    // started once this tap is made, so neither start slows the other.
    keepSpare(0);
    return handle;
}

TapHandle IsolatedTolvanTapProvider::makeTap(const std::string& id)
{
    if (!TolvanTapSafety::mayCapture(id)) return nullptr;
    if (!workerStateFor) return nullptr;
    const auto initialState = stateFor(id);
    if (!initialState) return nullptr;

    const auto group = processGroupOf(processGroupFor, id);
    if (group.objects.empty()) return nullptr;

    const std::string issue = creationIssue(routeFor ? routeFor(id) : std::string());
    // A worker that keeps crashing waits its turn, and so does a start
    // retried too soon; the owner is told when the wait ends (see
    // startsAgainIn), once for each.
    std::optional<double> refusedUntil;
    bool tell = false;
    {
        std::lock_guard guard(stateLock_);
        const double now = uptime();
        if (const auto run = crashRuns_.find(id); run != crashRuns_.end() && now < run->second.restartAt)
            refusedUntil = run->second.restartAt;
        else if (!creationBackoff_.permit(id, issue, now))
            refusedUntil = creationBackoff_.nextAllowedAt(id, issue).value_or(now);
        if (refusedUntil) {
            double& told = toldStartsAgainAt_[id];
            tell = told != *refusedUntil;
            told = *refusedUntil;
        }
    }
    if (refusedUntil) {
        if (!tell) return nullptr;
        const double seconds = std::max(*refusedUntil - uptime(), 0.0);
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", seconds);
        Log::info("tolvan: the next tap helper for " + id + " starts in " + text + " s, once its back-off ends");
        if (startsAgainIn) startsAgainIn(id, seconds);
        return nullptr;
    }

    const std::string route = routeFor ? routeFor(id) : std::string();
    const auto arguments
        = TapWorkerLaunch::arguments(id, route, group.objects, {group.pids.begin(), group.pids.end()});
    auto spare = takeSpare();
    const bool fromSpare = spare != nullptr;
    const auto handle = fromSpare ? std::make_shared<IsolatedTapHandle>(id, std::move(*spare))
                                  : std::make_shared<IsolatedTapHandle>(id,
                                      timing_.workerExecutable.value_or(workerExecutableURL()), arguments,
                                      TapWorkerLaunch::processName(id));
    handle->processIdentity = group.identity;
    handle->creationIssue = issue;
    {
        std::lock_guard guard(stateLock_);
        const auto replaced = live(id);
        handle->outputDevicesBeforeTap = replaced ? replaced->outputDevicesBeforeTap : group.identity.outputDevices;
    }

    installReader(handle);
    watchTermination(handle);

    checkDescriptorNeed(id);
    // Its hold is made while the worker loads and reaches the audio system,
    // rather than once its tap is there: the tap takes the streams at once.
    const auto noTap = [&] {
        if (prepareHold) prepareHold(id, route, false);
        return nullptr;
    };
    if (prepareHold) prepareHold(id, route, true);
    const double launchedAt = uptime();
    if (!fromSpare) {
        try {
            handle->process.launch();
        } catch (const kelmar::Error& error) {
            Log::info("tolvan: could not launch isolated tap helper for " + id + ": " + error.what());
            return noTap();
        }
    }

    // The spare learns its application from the arguments a worker launched
    // for it has (those after the flag), then its state as any worker does.
    const bool assigned = !fromSpare
        || handle->send(TapWorkerEnvelope::makeAssign({std::next(arguments.begin()), arguments.end()}));
    if (!assigned || !handle->send(TapWorkerEnvelope::makeState(*initialState))) {
        handle->intentionalStop = true;
        forceStop(*handle);
        return noTap();
    }

    if (const auto error = awaitReady(*handle, timing_.readyTimeout)) {
        Log::info("tolvan: isolated tap helper failed for " + id + ": " + *error);
        handle->intentionalStop = true;
        forceStop(*handle);
        // One that was ready and died at once counts as a crash, as it would
        // have a moment later.
        bool wasReady = false;
        {
            std::lock_guard guard(handle->protocolLock);
            wasReady = handle->readySignaled && !handle->readyError;
        }
        if (wasReady && handle->process.waitForExit(0)) countCrash(handle, 0);
        handle->process.setReadabilityHandler(nullptr);
        return noTap();
    }

    std::optional<double> predecessorEnded;
    {
        std::lock_guard guard(stateLock_);
        handle->readyAt = uptime();
        liveHandles_[id] = handle;
        creationBackoff_.reset(id);
        if (const auto ended = endedUnasked_.find(id); ended != endedUnasked_.end()) {
            predecessorEnded = ended->second;
            endedUnasked_.erase(ended);
        }
    }

    startStateWriter(handle, *initialState);

    // Changes made while the worker was starting.
    if (auto latest = stateFor(id); latest && *latest != *initialState)
        handle->postState(std::move(*latest));

    const std::string pid = std::to_string(handle->process.processIdentifier());
    Log::info("tolvan: isolated tap helper " + pid + " owns " + id);
    // How long the worker took to play (its own line says where that went),
    // and for a replacement how long the application went without one.
    const auto milliseconds = [](double seconds) { return std::to_string(std::lround(seconds * 1000)) + " ms"; };
    std::string timing = "tolvan: tap worker " + pid + " played " + milliseconds(handle->readyAt - launchedAt)
        + (fromSpare ? " after the spare was given the application" : " after its launch");
    if (predecessorEnded)
        timing += ", " + milliseconds(handle->readyAt - *predecessorEnded) + " after the worker it replaces ended ("
            + (fromSpare ? "given it " : "launched ") + milliseconds(launchedAt - *predecessorEnded) + " after that)";
    Log::info(timing);
    return handle;
}

void IsolatedTolvanTapProvider::checkDescriptorNeed(const std::string& starting)
{
    const auto open = kelmar::openDescriptorCount();
    if (!open) return;
    const std::uint64_t need = *open + descriptorsPerWorker;
    const std::uint64_t hard = (timing_.openFileLimits ? timing_.openFileLimits() : kelmar::openFileLimits()).hard;
    std::size_t workers = 0;
    {
        std::lock_guard guard(stateLock_);
        const bool over = need > hard;
        const bool report = over && !descriptorShortageLogged_;
        descriptorShortageLogged_ = over;
        if (!report) return;
        workers = liveHandles_.size() + (live(starting) ? 0 : 1);
    }
    Log::info("tolvan: with " + std::to_string(workers) + (workers == 1 ? " application" : " applications")
              + " under control the service needs about " + std::to_string(need)
              + " open files, more than the hard open-file limit of " + std::to_string(hard)
              + "; tap workers will fail to start until it is raised");
}

// A worker that ends while its handle is live, and was not stopped on
// purpose, is reported as a tap failure.
void IsolatedTolvanTapProvider::watchTermination(const std::shared_ptr<IsolatedTapHandle>& handle)
{
    const std::string id = handle->bundleID;
    const std::weak_ptr<IsolatedTolvanTapProvider> weakProvider = weak_from_this();
    const std::weak_ptr<IsolatedTapHandle> weakHandle = handle;
    handle->process.setTerminationHandler([weakProvider, weakHandle, id](int status) {
        const auto self = weakProvider.lock();
        const auto ended = weakHandle.lock();
        if (!self || !ended) return;
        ended->signalReady("tap helper exited with status " + std::to_string(status));
        bool live = false;
        {
            std::lock_guard guard(self->stateLock_);
            const auto it = self->liveHandles_.find(id);
            live = it != self->liveHandles_.end() && it->second == ended && !ended->intentionalStop;
            if (live) self->endedUnasked_[id] = self->uptime();
        }
        if (live) ended->endedUnasked = true;
        if (!live) return;
        // The plug-in it keeps dying in goes first, so the worker that
        // replaces this one starts without it.
        double readyAt = 0;
        {
            std::lock_guard guard(self->stateLock_);
            readyAt = ended->readyAt;
        }
        self->countCrash(ended, self->uptime() - readyAt);
        {
            std::lock_guard guard(self->stateLock_);
            const auto it = self->liveHandles_.find(id);
            live = it != self->liveHandles_.end() && it->second == ended && !ended->intentionalStop;
        }
        if (live && self->onTapFailure)
            self->onTapFailure(id, "isolated tap helper exited (status " + std::to_string(status) + ")", ended);
    });
}

void IsolatedTolvanTapProvider::countCrash(const std::shared_ptr<IsolatedTapHandle>& handle, double lived)
{
    const std::string& id = handle->bundleID;
    // A line it wrote as it died may still be on its way.
    handle->outputEnded.wait(lastWordsTimeout);
    std::optional<std::pair<std::string, std::string>> crashedIn;
    {
        std::lock_guard guard(handle->protocolLock);
        crashedIn = handle->crashedIn;
    }
    if (!crashedIn && !isCrash(handle->process)) return;
    const auto state = workerStateFor ? workerStateFor(id) : std::nullopt;
    if (!state) return;

    bool turnOff = false;
    {
        std::lock_guard guard(stateLock_);
        const auto global = state->globalListening.pluginChain();
        auto& run = crashRuns_[id];
        if (run.chain != state->app.chain || run.globalChain != global || lived >= timing_.crashRunWindow)
            run = CrashRun{state->app.chain, global, 0, 0};
        ++run.crashes;
        run.restartAt = uptime() + restartDelay(run.crashes);
        turnOff = run.crashes >= 2 && crashedIn;
    }
    if (!turnOff) return;
    const std::string message = crashedIn->second + " stopped responding and was turned off";
    Log::info("tolvan: plug-in " + message);
    if (onAUSlotFailure) onAUSlotFailure(crashedIn->first, message);
}

// The writer's stall is handled off its own thread: the handling may drop
// the last reference to the handle, whose writer cannot join itself.
void IsolatedTolvanTapProvider::startStateWriter(const std::shared_ptr<IsolatedTapHandle>& handle,
    const TapWorkerState& given)
{
    const std::weak_ptr<IsolatedTolvanTapProvider> weakProvider = weak_from_this();
    const std::weak_ptr<IsolatedTapHandle> weakHandle = handle;
    handle->startStateWriter([weakProvider, weakHandle] {
        kelmar::BackgroundQueue::shared().async([weakProvider, weakHandle] {
            const auto self = weakProvider.lock();
            const auto stalled = weakHandle.lock();
            if (self && stalled) self->stopStalledWorker(stalled);
        });
    }, given);
}

// A worker that has not read its input for the whole write time-out is
// stopped; its end is reported as a failure like any other, so the runtime
// releases its tap and a reconcile makes a new worker, no sooner than the
// start back-off allows for the same outputs.
void IsolatedTolvanTapProvider::stopStalledWorker(const std::shared_ptr<IsolatedTapHandle>& handle)
{
    if (handle->intentionalStop || !handle->process.isRunning()) return;
    Log::info("tolvan: isolated tap helper for " + handle->bundleID
        + " stopped reading its state; stopping it to start a new one");
    {
        std::lock_guard guard(stateLock_);
        (void)creationBackoff_.permit(handle->bundleID, handle->creationIssue, uptime());
    }
    forceStop(*handle);
}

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

void IsolatedTolvanTapProvider::destroyTap(const TapHandle& object)
{
    const auto handle = std::dynamic_pointer_cast<IsolatedTapHandle>(object);
    if (!handle) return;
    handle->intentionalStop = true;
    handle->send(TapWorkerEnvelope::makeStop());
    finishStopping(handle);
}

void IsolatedTolvanTapProvider::retireReplacedTap(const TapHandle& object)
{
    const auto handle = std::dynamic_pointer_cast<IsolatedTapHandle>(object);
    if (!handle) return;
    handle->intentionalStop = true;
    // Said outright: the worker's own view of the graph may not show the
    // newer tap yet, and letting the streams go then would undo its hold.
    handle->send(TapWorkerEnvelope::makeRetire());
    std::thread([self = shared_from_this(), handle] { self->finishStopping(handle); }).detach();
}

void IsolatedTolvanTapProvider::destroyTaps(const std::vector<TapHandle>& objects)
{
    std::vector<std::shared_ptr<IsolatedTapHandle>> handles;
    for (const auto& object : objects)
        if (auto handle = std::dynamic_pointer_cast<IsolatedTapHandle>(object)) handles.push_back(std::move(handle));
    for (const auto& handle : handles) {
        handle->intentionalStop = true;
        handle->send(TapWorkerEnvelope::makeStop());
    }
    std::vector<std::thread> stopping;
    stopping.reserve(handles.size());
    for (const auto& handle : handles) stopping.emplace_back([this, handle] { finishStopping(handle); });
    for (auto& t : stopping) t.join();
}

void IsolatedTolvanTapProvider::finishStopping(const std::shared_ptr<IsolatedTapHandle>& handle)
{
    if (!handle->process.waitForExit(timing_.stopGrace)) forceStop(*handle);
    handle->process.setReadabilityHandler(nullptr);
    bool replaced = false;
    {
        std::lock_guard guard(stateLock_);
        const auto it = liveHandles_.find(handle->bundleID);
        if (it != liveHandles_.end() && it->second == handle) liveHandles_.erase(it);
        replaced = liveHandles_.count(handle->bundleID) != 0;
    }
    // One that died let nothing go: what its tap held stays held where the
    // audio system keeps it (the service lets it go, or a new worker takes
    // it, as HeldStreams has it). One asked to stop let its streams go.
    std::string outcome = replaced ? "replacement remains active" : "direct path restored";
    if (!replaced && handle->endedUnasked) {
        const auto held = platform::audio::AudioHardware::current()->heldTaps();
        if (std::find(held.begin(), held.end(), TapWorkerLaunch::tapName(handle->bundleID)) != held.end())
            outcome = "it had ended, and its streams stay held where its tap held them";
    }
    Log::info("tolvan: isolated tap helper released " + handle->bundleID + "; " + outcome);
}

void IsolatedTolvanTapProvider::forceStop(IsolatedTapHandle& handle) const
{
    if (!handle.process.isRunning()) return;
    handle.process.terminate();
    if (!handle.process.waitForExit(timing_.terminateGrace)) handle.process.signal(SIGKILL);
}

bool IsolatedTolvanTapProvider::restartPending(const std::string& bundleID) const
{
    std::lock_guard guard(stateLock_);
    const auto run = crashRuns_.find(bundleID);
    return run != crashRuns_.end() && uptime() < run->second.restartAt;
}

std::shared_ptr<IsolatedTapHandle> IsolatedTolvanTapProvider::live(const std::string& bundleID) const
{
    const auto it = liveHandles_.find(bundleID);
    return it == liveHandles_.end() ? nullptr : it->second;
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
    if (!platform::audio::AudioHardware::current()->capabilities().tapHearsItsProcessesWhereverTheyPlay) return;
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
    TapProcessIdentity now = current ? *current : AudioQueries::processGroup(bundleID).identity;
    // A platform that reports held audio where the tap plays it shows the
    // tap's own device once the worker runs: no move to rebuild for.
    if (now.outputDevices.size() == 1 && !target.empty()
        && AudioQueries::deviceID(target) == *now.outputDevices.begin())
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

// ---- the spare ------------------------------------------------------------

namespace {
// Where spares are started and their back-off waited out: one start at a
// time, off the caller's thread. Never destroyed, so a provider may end on it.
platform::dispatch::SerialQueue& spareQueue()
{
    static auto* queue = new platform::dispatch::SerialQueue("tolvan.spare-tap-worker");
    return *queue;
}
} // namespace

std::unique_ptr<platform::process::ChildProcess> IsolatedTolvanTapProvider::takeSpare()
{
    std::lock_guard guard(stateLock_);
    // One that has ended is left for its own end to be counted.
    if (!spare_ || !spare_->isRunning()) return nullptr;
    sparesEnded_ = 0;
    return std::move(spare_);
}

std::optional<std::int32_t> IsolatedTolvanTapProvider::sparePID() const
{
    std::lock_guard guard(stateLock_);
    if (!spare_ || !spare_->isRunning()) return std::nullopt;
    return spare_->processIdentifier();
}

void IsolatedTolvanTapProvider::keepSpare(double delay)
{
    if (!timing_.keepsSpare) return;
    {
        std::lock_guard guard(stateLock_);
        if (spare_ || spareStartPending_) return;
        spareStartPending_ = true;
    }
    const std::weak_ptr<IsolatedTolvanTapProvider> weakSelf = weak_from_this();
    auto start = [weakSelf] {
        if (const auto self = weakSelf.lock()) self->startSpare();
    };
    if (delay > 0) spareQueue().after(delay, std::move(start));
    else spareQueue().async(std::move(start));
}

void IsolatedTolvanTapProvider::startSpare()
{
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(stateLock_);
        spareStartPending_ = false;
        if (spare_) return;
        generation = ++spareGeneration_;
    }
    auto process = std::make_unique<platform::process::ChildProcess>(
        timing_.workerExecutable.value_or(workerExecutableURL()), TapWorkerLaunch::spareArguments(),
        TapWorkerLaunch::spareProcessName);
    // Its end is handled on the spares' queue, after this start has
    // recorded it. A taken spare's end is its tap's.
    const std::weak_ptr<IsolatedTolvanTapProvider> weakSelf = weak_from_this();
    process->setTerminationHandler([weakSelf, generation](int status) {
        spareQueue().async([weakSelf, generation, status] {
            if (const auto self = weakSelf.lock()) self->spareEnded(generation, status);
        });
    });
    try {
        process->launch();
    } catch (const kelmar::Error& error) {
        {
            std::lock_guard guard(stateLock_);
            spareLaunchedAt_ = uptime();
        }
        spareGone(std::string("could not be launched: ") + error.what());
        return;
    }
    const std::int32_t pid = process->processIdentifier();
    {
        std::lock_guard guard(stateLock_);
        spare_ = std::move(process);
        spareLaunchedAt_ = uptime();
    }
    Log::info("tolvan: spare tap worker " + std::to_string(pid) + " started");
}

void IsolatedTolvanTapProvider::spareEnded(std::uint64_t generation, int status)
{
    {
        std::lock_guard guard(stateLock_);
        // Taken meanwhile (or already replaced): it is a tap's worker now.
        if (generation != spareGeneration_ || !spare_) return;
        spare_.reset();
    }
    spareGone("ended (status " + std::to_string(status) + ")");
}

void IsolatedTolvanTapProvider::spareGone(const std::string& how)
{
    double delay = 0;
    {
        std::lock_guard guard(stateLock_);
        if (uptime() - spareLaunchedAt_ >= timing_.crashRunWindow) sparesEnded_ = 0;
        delay = restartDelay(++sparesEnded_);
    }
    Log::info("tolvan: the spare tap worker " + how + "; another starts "
        + (delay > 0 ? "in " + std::to_string(std::lround(delay)) + " s" : "now"));
    keepSpare(delay);
}

void IsolatedTolvanTapProvider::resetCreationBackoff()
{
    std::lock_guard guard(stateLock_);
    creationBackoff_ = TapRecoveryBackoff(2.0, 30.0);
}

void IsolatedTolvanTapProvider::syncStates()
{
    std::map<std::string, std::shared_ptr<IsolatedTapHandle>> handles;
    {
        std::lock_guard guard(stateLock_);
        handles = liveHandles_;
    }
    for (const auto& [id, handle] : handles) {
        if (!workerStateFor) return;
        if (auto state = stateFor(id)) handle->postState(std::move(*state));
    }
}

std::function<bool(double)> IsolatedTolvanTapProvider::appliedStatesWait(const std::set<std::string>& bundleIDs)
{
    std::vector<std::pair<std::shared_ptr<IsolatedTapHandle>, std::int64_t>> posted;
    {
        std::lock_guard guard(stateLock_);
        for (const auto& id : bundleIDs)
            if (auto handle = live(id)) posted.emplace_back(handle, handle->postedState());
    }
    return [posted = std::move(posted)](double seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        bool applied = true;
        for (const auto& [handle, sequence] : posted) {
            const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
            applied = handle->waitForAppliedState(sequence, std::max(left, 0.0)) && applied;
        }
        return applied;
    };
}

void IsolatedTolvanTapProvider::syncState(const std::string& bundleID)
{
    std::shared_ptr<IsolatedTapHandle> handle;
    {
        std::lock_guard guard(stateLock_);
        handle = live(bundleID);
    }
    if (!handle || !workerStateFor) return;
    if (auto state = stateFor(bundleID)) handle->postState(std::move(*state));
}

void IsolatedTolvanTapProvider::watchMetrics(bool watched)
{
    if (metricsWatched_.exchange(watched) != watched) syncStates();
}

std::optional<TapWorkerState> IsolatedTolvanTapProvider::stateFor(const std::string& bundleID) const
{
    auto state = workerStateFor ? workerStateFor(bundleID) : std::nullopt;
    if (state) state->metricsWatched = metricsWatched_.load();
    return state;
}

} // namespace tolvan
