#include "TapWorker/TolvanTapProvider.hpp"

#include "WorkerProtocol/TapWorkerLaunch.hpp"

#include "TapWorker/AppRenderer.hpp"
#include "TolvanCore/Log.hpp"

#include "Support/Clock.hpp"

#include "Platform/Audio/AudioHardware.hpp"
#include "Platform/Dispatch/SerialQueue.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

namespace tolvan {

namespace audio = platform::audio;

namespace {

using Hardware = audio::AudioHardware;

// "2ch+8ch", or "?" when the device has no streams in that direction.
std::string layoutText(const std::vector<std::int64_t>& counts)
{
    if (counts.empty()) return "?";
    std::string text;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (i > 0) text += '+';
        text += std::to_string(counts[i]) + "ch";
    }
    return text;
}

// The gain that undoes an audio system's scaling of a stereo mixdown of an
// N-channel device by 2/N; 1 where the taps carry the streams at their own
// level.
float mixdownGain(Hardware& hardware, audio::DeviceID sourceDevice)
{
    if (!hardware.capabilities().mixdownScaledByChannels) return 1.0f;
    std::int64_t channels = hardware.deviceChannels(sourceDevice, Hardware::Direction::output).value_or(0);
    if (channels < 2) channels = 2;
    return static_cast<float>(channels) * 0.5f;
}

// The known objects when each still names one of the known PIDs; none
// otherwise.
std::vector<audio::ProcessID> stillNamed(Hardware& hardware, const TolvanTapProvider::KnownProcesses& known)
{
    for (const auto object : known.objects) {
        const auto pid = hardware.processPID(object);
        if (!pid || !known.pids.contains(*pid)) return {};
    }
    return known.objects;
}

// Whose buffer size a target that keeps its own has, as the log says it.
std::string keptQuantumOwner(Hardware& hardware, audio::DeviceID target)
{
    using Transport = Hardware::DeviceTransport;
    const auto transport = hardware.deviceTransport(target);
    if (!transport) return "the output's own";
    switch (*transport) {
    case Transport::airPlay:
    case Transport::bluetooth:
        return "wireless";
    case Transport::virtual_:
        return "virtual output's";
    case Transport::aggregate:
        return "aggregate output's";
    case Transport::builtIn:
    case Transport::usb:
    case Transport::other:
        return "the output's own";
    }
    return "the output's own";
}

// What the log says of the cycle length chosen: kept where the transport
// keeps its own, else a short one asked for.
void logBufferChoice(Hardware& hardware, const Hardware::Processing& made, audio::DeviceID target, const std::string& b)
{
    if (!made.bufferChosen) return;
    if (!made.bufferFramesAsked) {
        Log::info("tolvan: " + b + " retaining " + keptQuantumOwner(hardware, target) + " tap quantum "
            + std::to_string(made.bufferFramesBefore) + " frames");
        return;
    }
    Log::info("tolvan: " + b + " tap quantum " + std::to_string(made.bufferFramesBefore) + " -> "
        + std::to_string(made.stream.bufferFrames) + " frames (requested " + std::to_string(*made.bufferFramesAsked)
        + ", accepted " + (made.bufferTaken ? "true" : "false") + ")");
}

// The log line of a processing that could not be made; none for a step
// that says nothing.
std::optional<std::string> failureLine(const Hardware::Processing& made, const std::string& b)
{
    using Failure = Hardware::Processing::Failure;
    const std::string code = " (" + std::to_string(made.code) + ")";
    switch (made.failure) {
    case Failure::none:
    case Failure::sampleRate:
        return std::nullopt;
    case Failure::tap:
        return "tolvan: tap create failed for " + b + code + "; system audio permission needed (G4)";
    case Failure::device:
        return "tolvan: aggregate create failed for " + b + code;
    case Failure::tapStream:
        return "tolvan: aggregate has no process-tap input buffer for " + b;
    case Failure::cycle:
        return "tolvan: IO proc create failed for " + b + code;
    case Failure::isolation:
        return "tolvan: could not isolate process-tap input for " + b + "; refusing microphone-capable aggregate";
    case Failure::start:
        return "tolvan: device start failed for " + b + code;
    }
    return std::nullopt;
}

} // namespace

TolvanTapHandle::TolvanTapHandle(std::string bundleID)
    : bundleID(std::move(bundleID)), createdAt(kelmar::Clock::secondsSince1970()),
      lastIOAt(kelmar::Clock::secondsSince1970())
{
}

std::shared_ptr<TolvanTapProvider> TolvanTapProvider::make(std::shared_ptr<platform::audio::AudioHardware> hardware,
    std::shared_ptr<platform::desktop::Workspace> workspace)
{
    return std::shared_ptr<TolvanTapProvider>(new TolvanTapProvider(std::move(hardware), std::move(workspace)));
}

TolvanTapProvider::TolvanTapProvider(std::shared_ptr<platform::audio::AudioHardware> hardware,
    std::shared_ptr<platform::desktop::Workspace> workspace)
    : AudioQueries(std::move(hardware), std::move(workspace)), queue_(std::make_shared<platform::dispatch::SerialQueue>("tolvan.taps.capture"))
{
}

TolvanTapProvider::~TolvanTapProvider()
{
    // The last owner may let go inside an I/O cycle, on the capture queue
    // itself, which cannot wait for its own thread.
    if (queue_ && queue_->isCurrent())
        std::thread([queue = std::move(queue_)]() mutable { queue.reset(); }).detach();
}

TapHandle TolvanTapProvider::createTap(const std::string& b)
{
    // The application's processes; the deferred line is written once per run
    // of empty answers.
    ProcessGroup group;
    if (knownProcessesFor) group.objects = stillNamed(*hardware_, knownProcessesFor(b));
    if (group.objects.empty()) group = processGroup(b);
    {
        std::lock_guard guard(handlesLock_);
        if (group.objects.empty()) {
            const bool firstTime = deferredProcessLogs_.insert(b).second;
            if (firstTime) Log::info("tolvan: no running audio process for " + b + "; engagement deferred");
            return nullptr;
        }
        deferredProcessLogs_.erase(b);
    }

    auto handle = std::make_shared<TolvanTapHandle>(b);
    handle->processIdentity = group.identity;

    // Where it plays: its route, else the default output.
    std::string route = routeFor ? routeFor(b) : std::string();
    if (!route.empty() && !deviceExists(route)) {
        Log::info("tolvan: " + b + " target device " + route + " is gone; playing on default until it returns");
        route.clear();
    }
    if (route.empty()) route = defaultOutputUID().value_or("");
    if (route.empty()) {
        Log::info("tolvan: no output device available for " + b);
        return nullptr;
    }
    handle->targetDeviceUID = route;
    const auto target = deviceID(route);
    if (!target) {
        Log::info("tolvan: output device " + route + " vanished before tap start for " + b);
        return nullptr;
    }

    // What it is heard on now: the default output.
    const std::string source = defaultOutputUID().value_or(route);
    const auto sourceDevice = deviceID(source);
    if (!sourceDevice) {
        Log::info("tolvan: source output device " + source + " vanished before tap start for " + b);
        return nullptr;
    }
    handle->sourceDeviceUID = source;

    // Its whole audio where the tap plays it: the default output is its
    // route, or it plays to its route itself (taken under control where it
    // plays), when a stream of the default output would carry none of it.
    // Played where it is heard, the tap is a mixdown, or the route's own
    // stream when the route has more than two channels, so a surround
    // application keeps its channels there; elsewhere it is the source
    // device's stream. The mixdown is the one fallback.
    const bool playsToRoute = std::any_of(group.objects.begin(), group.objects.end(), [&](ProcessID process) {
        const auto devices = processOutputDevices(process);
        return std::find(devices.begin(), devices.end(), *target) != devices.end();
    });
    const auto& hardware = hardware_;
    const std::int64_t routeChannels = hardware->deviceChannels(*target, Hardware::Direction::output).value_or(0);
    const bool heardWherePlayed = source == route || playsToRoute;
    const float gain = mixdownGain(*hardware, *sourceDevice);

    Hardware::ProcessingRequest request;
    request.application = b;
    request.name = TapWorkerLaunch::tapName(b);
    request.processes = group.objects;
    request.streamOf = !heardWherePlayed ? source : routeChannels > 2 ? route : std::string();
    request.device = route;
    // A short cycle, except where the transport keeps its own.
    if (!preservesTransportBuffer(*target)) request.bufferFrames = 128;
    // The rate the worker renders at.
    request.rateKnown = [&](double rate) {
        handle->sampleRate = rate;
        if (onStreamFormat) onStreamFormat(rate);
    };
    request.beforeStart = [&](const Hardware::ProcessingStream& stream) {
        handle->tapBufferFrames = stream.bufferFrames;
        handle->outputBufferFrames = 0;
        handle->tapChannels = stream.tapChannels;
        const auto tapChannels = static_cast<std::int64_t>(stream.tapChannels);
        if (tapChannels > 2 && tapChannels <= routeChannels
            && tapChannels <= static_cast<std::int64_t>(AppRenderer::maxSurroundChannels))
            handle->renderChannels = stream.tapChannels;
        // Room for the largest buffer a cycle may carry: the cycle length
        // may change while it runs (on PipeWire it is the graph's quantum,
        // which other clients set), and a cycle never allocates.
        handle->renderBuffer.assign(handle->renderChannels * static_cast<std::size_t>(stream.largestBufferFrames), 0.0f);
        // Written before the cycles so they write nothing first: what a
        // cycle of today's length uses, and what a longer one would as soon
        // as the backend says one may come (see longerCycles).
        handle->renderBuffer.touch(handle->renderChannels * static_cast<std::size_t>(std::max<std::int64_t>(stream.bufferFrames, 0)));
        if (onRenderChannels) onRenderChannels(handle->renderChannels);
    };
    request.longerCycles = [weakHandle = std::weak_ptr<TolvanTapHandle>(handle)](std::int64_t frames) {
        if (const auto live = weakHandle.lock())
            live->renderBuffer.touch(live->renderChannels * static_cast<std::size_t>(std::max<std::int64_t>(frames, 0)));
    };
    // The cycle holds the provider and the handle weakly: a cycle still
    // queued after either is gone does nothing.
    const std::weak_ptr<TolvanTapProvider> weakProvider = weak_from_this();
    const std::weak_ptr<TolvanTapHandle> weakHandle = handle;
    request.queue = queue_;
    request.cycle = [weakProvider, weakHandle](const audio::AudioCycle& cycle) {
        const auto provider = weakProvider.lock();
        const auto live = weakHandle.lock();
        if (!provider || !live) return TolvanTapProvider::silence(cycle);
        runCycle(*live, provider->render, cycle);
    };

    const auto made = hardware->startProcessing(request);
    logBufferChoice(*hardware, made, *target, b);
    if (made.failure != Hardware::Processing::Failure::none) {
        if (const auto line = failureLine(made, b)) Log::info(*line);
        return nullptr;
    }
    if (made.mixdown) {
        handle->tapGainCompensation = gain;
        handle->tapForm = TolvanTapHandle::mixdownForm;
    }
    handle->processingID = made.id;
    handle->tapID = made.tapNumber;
    handle->aggregateID = made.deviceNumber;

    {
        std::lock_guard guard(handlesLock_);
        liveHandles_[b] = handle;
    }
    logStreamFormats(made.stream, *target, b);
    // A mixdown takes the application's streams wherever they play: only a
    // device's stream has a source to name, the device it is the stream of.
    const std::string from = made.mixdown ? "" : ", source " + request.streamOf;
    Log::info("tolvan: engaged " + b + " over " + std::to_string(group.objects.size()) + " process(es) using "
        + handle->tapForm + from + " -> target " + route + " (tap " + std::to_string(made.tapNumber) + ", aggregate "
        + std::to_string(made.deviceNumber) + ")");
    return handle;
}

void TolvanTapProvider::destroyTap(const TapHandle& object) { tearDown(object, "direct path restored"); }

void TolvanTapProvider::retireReplacedTap(const TapHandle& object) { tearDown(object, "its replacement plays it"); }

void TolvanTapProvider::tearDown(const TapHandle& object, const char* outcome)
{
    const auto handle = std::dynamic_pointer_cast<TolvanTapHandle>(object);
    if (!handle) return;
    if (handle->processingID != 0) hardware_->stopProcessing(handle->processingID);
    {
        std::lock_guard guard(handlesLock_);
        const auto it = liveHandles_.find(handle->bundleID);
        if (it != liveHandles_.end() && it->second == handle) liveHandles_.erase(it);
    }
    Log::info("tolvan: disengaged " + handle->bundleID + "; " + outcome);
    released_.retire(handle);
}

std::shared_ptr<TolvanTapHandle> TolvanTapProvider::liveHandle(const std::string& bundleID) const
{
    std::lock_guard guard(handlesLock_);
    const auto it = liveHandles_.find(bundleID);
    return it == liveHandles_.end() ? nullptr : it->second;
}

float TolvanTapProvider::level(const std::string& bundleID) const
{
    const auto handle = liveHandle(bundleID);
    return handle ? handle->level.load(std::memory_order_relaxed) : 0.0f;
}

std::string TolvanTapProvider::targetDevice(const std::string& bundleID) const
{
    const auto handle = liveHandle(bundleID);
    return handle ? handle->targetDeviceUID : std::string();
}

void TolvanTapProvider::logStreamFormats(const Hardware::ProcessingStream& stream, DeviceID output,
    const std::string& bundleID) const
{
    const double rate = std::isfinite(stream.sampleRate) ? stream.sampleRate : 0;
    Log::info("tolvan: " + bundleID + " stream layout tap[" + layoutText({static_cast<std::int64_t>(stream.tapChannels)}) + "] output["
        + layoutText(streamChannelCounts(output, Hardware::Direction::output)) + "] at "
        + std::to_string(static_cast<std::int64_t>(std::fmax(std::fmin(rate, 9.0e18), -9.0e18))) + " Hz");
}

} // namespace tolvan
