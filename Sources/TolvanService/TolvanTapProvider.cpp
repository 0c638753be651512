#include "TolvanService/TolvanTapProvider.hpp"

#include "TolvanService/Log.hpp"

#include "TolvanCore/AppRenderer.hpp"
#include "TolvanCore/TolvanTapSafety.hpp"

#include "Support/Clock.hpp"
#include "KelmarCore/ProcessTapBufferSelector.hpp"
#include "Support/UUID.hpp"

#include "Platform/Audio/AudioHardware.hpp"
#include "Platform/Dispatch/SerialQueue.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <thread>

namespace tolvan {

namespace ca = platform::audio;

namespace {

// The device's buffer frame size, 0 when it cannot be read.
std::uint32_t bufferFrameSize(ca::AudioObjectID device)
{
    std::uint32_t frames = 0;
    if (ca::AudioObjectGetPropertyData(device, ca::AudioObjectPropertyAddress{ca::kAudioDevicePropertyBufferFrameSize}, frames)
        != ca::kAudioHardwareNoError)
        return 0;
    return frames;
}

// "2ch+8ch", or "?" when the device has no streams in that scope.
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

// The aggregate's input buffer that carries its tap. The tap's streams come
// after those of the target device, so it is the last buffer with the tap's
// own channel count. Choosing by a stereo layout alone would take a stereo
// microphone of the target in place of a tap of any other width (a device
// stream of a surround output); the stereo rule remains for a tap whose
// format cannot be read.
std::optional<std::int64_t> tapBufferIndex(const std::vector<std::int64_t>& counts, ca::AudioObjectID tap)
{
    ca::StreamFormat format;
    if (ca::AudioObjectGetPropertyData(tap, ca::AudioObjectPropertyAddress{ca::kAudioTapPropertyFormat}, format)
            == ca::kAudioHardwareNoError
        && format.channelsPerFrame > 0) {
        for (std::size_t i = counts.size(); i-- > 0;)
            if (counts[i] == static_cast<std::int64_t>(format.channelsPerFrame)) return static_cast<std::int64_t>(i);
    }
    return kelmar::ProcessTapBufferSelector::index(counts);
}

ca::CATapDescription describe(ca::CATapDescription description, const std::string& bundleID)
{
    description.setName(TolvanTapProvider::tapName(bundleID));
    description.setPrivate(true);
    description.setMuteBehavior(ca::CATapMuteBehavior::mutedWhenTapped);
    return description;
}


// The gain that undoes an audio system's scaling of a stereo mixdown of an
// N-channel device by 2/N; 1 where the taps carry the streams at their own
// level.
float mixdownGain(ca::AudioObjectID sourceDevice)
{
    if (!ca::AudioHardware::current()->capabilities().mixdownScaledByChannels) return 1.0f;
    std::int64_t channels = 0;
    const auto counts
        = TolvanTapProvider::streamChannelCounts(sourceDevice, ca::kAudioObjectPropertyScopeOutput);
    for (const auto count : counts) channels += count;
    if (counts.empty() || channels < 2) channels = 2;
    return static_cast<float>(channels) * 0.5f;
}

// Played where it is heard, the tap is a mixdown, or the route's own stream
// when the route has more than two channels, so a surround application
// keeps its channels there; elsewhere it is the source device's stream. The
// mixdown is the one fallback. Records the form and its gain on the handle;
// nothing (logged) when no tap can be made.
struct ProcessTap {
    ca::AudioObjectID object;
    ca::CATapDescription description;
    std::string device; // whose stream it is; empty for a mixdown
};
std::optional<ProcessTap> createProcessTap(const std::vector<ca::AudioObjectID>& processes, const std::string& b,
    bool heardWherePlayed, float gain, const std::string& source, const std::string& route, bool surroundRoute,
    TolvanTapHandle& handle)
{
    const auto mixdown = [&] {
        handle.tapGainCompensation = gain;
        handle.tapForm = TolvanTapHandle::mixdownForm;
        return describe(ca::CATapDescription::stereoMixdownOfProcesses(processes), b);
    };
    const std::string device = !heardWherePlayed ? source : surroundRoute ? route : std::string();
    ca::CATapDescription description
        = device.empty() ? mixdown() : describe(ca::CATapDescription::withProcesses(processes, device, 0), b);

    ca::AudioObjectID tap = 0;
    ca::OSStatus status = ca::AudioHardwareCreateProcessTap(description, tap);
    if (status == ca::kAudioHardwareNoError && tap != 0) return ProcessTap{tap, description, device};
    description = mixdown();
    status = ca::AudioHardwareCreateProcessTap(description, tap);
    if (status == ca::kAudioHardwareNoError && tap != 0) return ProcessTap{tap, description, {}};
    Log::info("tolvan: tap create failed for " + b + " (" + std::to_string(status)
        + "); system audio permission needed (G4)");
    return std::nullopt;
}

// A private aggregate of the target device and the tap; 0 (logged) when the
// hardware refuses it.
ca::AudioObjectID createPrivateAggregate(const std::string& b, const std::string& route,
    const ca::CATapDescription& description)
{
    const nlohmann::json dictionary = {
        {"uid", "com.quorvanetlabs.tolvan.agg." + b + "." + kelmar::UUID::make()},
        {"name", "Tolvan " + b},
        {"private", true},
        {"master", route},
        {"subdevices", nlohmann::json::array({{{"uid", route}, {"drift", true}}})},
        {"taps", nlohmann::json::array({{{"uid", description.uuid()}, {"drift", true}}})},
    };
    ca::AudioObjectID aggregate = 0;
    const ca::OSStatus status = ca::AudioHardwareCreateAggregateDevice(dictionary, aggregate);
    if (status == ca::kAudioHardwareNoError && aggregate != 0) return aggregate;
    Log::info("tolvan: aggregate create failed for " + b + " (" + std::to_string(status) + ")");
    return 0;
}

std::optional<double> nominalSampleRate(ca::AudioObjectID device)
{
    double rate = 0;
    if (ca::AudioObjectGetPropertyData(device, ca::AudioObjectPropertyAddress{ca::kAudioDevicePropertyNominalSampleRate}, rate)
            != ca::kAudioHardwareNoError
        || !std::isfinite(rate) || rate <= 0)
        return std::nullopt;
    return rate;
}

// The known objects when each still names one of the known PIDs; none
// otherwise.
std::vector<ca::AudioObjectID> stillNamed(const TolvanTapProvider::KnownProcesses& known)
{
    for (const auto object : known.objects) {
        std::int32_t pid = -1;
        if (ca::AudioObjectGetPropertyData(object, {ca::kAudioProcessPropertyPID}, pid) != ca::kAudioHardwareNoError
            || !known.pids.contains(pid))
            return {};
    }
    return known.objects;
}

// Whose buffer size a target that keeps its own has, as the log says it.
std::string keptQuantumOwner(ca::AudioObjectID target)
{
    std::uint32_t transport = 0;
    if (ca::AudioObjectGetPropertyData(target, ca::AudioObjectPropertyAddress{ca::kAudioDevicePropertyTransportType}, transport)
        != ca::kAudioHardwareNoError)
        return "the output's own";
    switch (transport) {
    case ca::kAudioDeviceTransportTypeAirPlay:
    case ca::kAudioDeviceTransportTypeBluetoothLE:
    case ca::kAudioDeviceTransportTypeBluetooth:
        return "wireless";
    case ca::kAudioDeviceTransportTypeVirtual:
        return "virtual output's";
    case ca::kAudioDeviceTransportTypeAutoAggregate:
    case ca::kAudioDeviceTransportTypeAggregate:
        return "aggregate output's";
    default:
        return "the output's own";
    }
}

// A short I/O buffer, except where the transport keeps its own.
void chooseTapBufferSize(ca::AudioObjectID aggregate, ca::AudioObjectID target, const std::string& b)
{
    const std::uint32_t current = bufferFrameSize(aggregate);
    if (TolvanTapProvider::preservesTransportBuffer(target)) {
        Log::info("tolvan: " + b + " retaining " + keptQuantumOwner(target) + " tap quantum " + std::to_string(current)
            + " frames");
        return;
    }
    const std::int64_t requested = TolvanTapProvider::preferredTapBufferFrameSize(aggregate);
    const bool accepted = TolvanTapProvider::setBufferFrameSize(requested, aggregate);
    const std::uint32_t now = bufferFrameSize(aggregate);
    Log::info("tolvan: " + b + " tap quantum " + std::to_string(current) + " -> " + std::to_string(now)
        + " frames (requested " + std::to_string(requested) + ", accepted " + (accepted ? "true" : "false") + ")");
}

} // namespace

TolvanTapHandle::TolvanTapHandle(std::string bundleID)
    : bundleID(std::move(bundleID)), createdAt(kelmar::Clock::secondsSince1970()),
      lastIOAt(kelmar::Clock::secondsSince1970())
{
}

std::shared_ptr<TolvanTapProvider> TolvanTapProvider::make()
{
    return std::shared_ptr<TolvanTapProvider>(new TolvanTapProvider());
}

TolvanTapProvider::TolvanTapProvider()
    : queue_(std::make_shared<platform::dispatch::SerialQueue>("tolvan.taps.capture"))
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
    // Never tap the product itself or audio-routing infrastructure.
    if (!TolvanTapSafety::mayCapture(b)) {
        Log::info("tolvan: refused to tap audio-routing infrastructure " + b);
        return nullptr;
    }

    // The application's processes; the deferred line is written once per run
    // of empty answers.
    ProcessGroup group;
    if (knownProcessesFor) group.objects = stillNamed(knownProcessesFor(b));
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
    const bool playsToRoute = std::any_of(group.objects.begin(), group.objects.end(), [&](AudioObjectID process) {
        const auto devices = processOutputDevices(process);
        return std::find(devices.begin(), devices.end(), *target) != devices.end();
    });
    std::int64_t routeChannels = 0;
    for (const auto count : streamChannelCounts(*target, ca::kAudioObjectPropertyScopeOutput)) routeChannels += count;
    const auto made = createProcessTap(group.objects, b, source == route || playsToRoute, mixdownGain(*sourceDevice),
        source, route, routeChannels > 2, *handle);
    if (!made) return nullptr;
    const ca::AudioObjectID tap = made->object;
    const ca::CATapDescription& description = made->description;
    handle->tapID = tap;

    const auto destroyTapObject = [&] { ca::AudioHardwareDestroyProcessTap(tap); };

    const ca::AudioObjectID aggregate = createPrivateAggregate(b, route, description);
    if (aggregate == 0) {
        destroyTapObject();
        return nullptr;
    }
    handle->aggregateID = aggregate;
    const auto destroyAggregateAndTap = [&] {
        ca::AudioHardwareDestroyAggregateDevice(aggregate);
        destroyTapObject();
    };

    // The rate the worker renders at.
    const std::optional<double> rate = nominalSampleRate(aggregate);
    if (!rate) {
        destroyAggregateAndTap();
        return nullptr;
    }
    handle->sampleRate = *rate;
    if (onStreamFormat) onStreamFormat(*rate);

    chooseTapBufferSize(aggregate, *target, b);
    handle->tapBufferFrames = bufferFrameSize(aggregate);
    handle->outputBufferFrames = 0;

    // Which input buffer carries the tap.
    const auto counts = streamChannelCounts(aggregate, ca::kAudioObjectPropertyScopeInput);
    const auto index = tapBufferIndex(counts, tap);
    if (!index) {
        Log::info("tolvan: aggregate has no process-tap input buffer for " + b);
        destroyAggregateAndTap();
        return nullptr;
    }
    handle->tapInputBufferIndex = *index;
    const std::int64_t tapChannels = counts[static_cast<std::size_t>(*index)];
    handle->tapChannels = static_cast<std::uint32_t>(tapChannels);
    if (tapChannels > 2 && tapChannels <= routeChannels
        && tapChannels <= static_cast<std::int64_t>(AppRenderer::maxSurroundChannels))
        handle->renderChannels = static_cast<std::uint32_t>(tapChannels);
    // Room for the largest buffer a cycle may carry: the aggregate's buffer
    // size may change while it runs (on PipeWire it is the graph's quantum,
    // which other clients set), and a cycle never allocates.
    handle->renderBuffer.assign(handle->renderChannels * static_cast<std::size_t>(largestBufferFrameSize(aggregate)), 0.0f);

    // The I/O callback holds the provider and the handle weakly: a cycle
    // still queued after either is gone does nothing.
    const std::weak_ptr<TolvanTapProvider> weakProvider = weak_from_this();
    const std::weak_ptr<TolvanTapHandle> weakHandle = handle;
    ca::AudioDeviceIOProcID procID;
    ca::OSStatus status = ca::AudioDeviceCreateIOProcIDWithBlock(procID, aggregate, queue_,
        [weakProvider, weakHandle](const ca::AudioTimeStamp& now, const ca::AudioBufferList& input,
            ca::AudioBufferList& output) {
            const auto provider = weakProvider.lock();
            const auto live = weakHandle.lock();
            if (!provider || !live) return TolvanTapProvider::silence(output);
            runCycle(*live, provider->render, now, input, output, &provider->renderPlanar);
        });
    if (status != ca::kAudioHardwareNoError || !procID) {
        Log::info("tolvan: IO proc create failed for " + b + " (" + std::to_string(status) + ")");
        destroyAggregateAndTap();
        return nullptr;
    }
    handle->ioProcID = procID;

    // Only the tap's stream: the aggregate must never open a microphone
    // of the target device.
    std::vector<std::uint32_t> usage(counts.size(), 0);
    usage[static_cast<std::size_t>(*index)] = 1;
    if (!setInputStreamUsage(usage, procID, aggregate)) {
        Log::info("tolvan: could not isolate process-tap input for " + b + "; refusing microphone-capable aggregate");
        ca::AudioDeviceDestroyIOProcID(aggregate, procID);
        destroyAggregateAndTap();
        return nullptr;
    }

    status = ca::AudioDeviceStart(aggregate, procID);
    if (status != ca::kAudioHardwareNoError) {
        Log::info("tolvan: device start failed for " + b + " (" + std::to_string(status) + ")");
        ca::AudioDeviceDestroyIOProcID(aggregate, procID);
        destroyAggregateAndTap();
        return nullptr;
    }

    {
        std::lock_guard guard(handlesLock_);
        liveHandles_[b] = handle;
    }
    logStreamFormats(aggregate, *target, b);
    // A mixdown takes the application's streams wherever they play: only a
    // device's stream has a source to name, the device it is the stream of.
    const std::string from = made->device.empty() ? "" : ", source " + made->device;
    Log::info("tolvan: engaged " + b + " over " + std::to_string(group.objects.size()) + " process(es) using "
        + handle->tapForm + from + " -> target " + route + " (tap " + std::to_string(tap) + ", aggregate "
        + std::to_string(aggregate) + ")");
    return handle;
}

void TolvanTapProvider::destroyTap(const TapHandle& object) { tearDown(object, "direct path restored"); }

void TolvanTapProvider::retireReplacedTap(const TapHandle& object) { tearDown(object, "its replacement plays it"); }

void TolvanTapProvider::tearDown(const TapHandle& object, const char* outcome)
{
    const auto handle = std::dynamic_pointer_cast<TolvanTapHandle>(object);
    if (!handle) return;
    if (handle->ioProcID) {
        ca::AudioDeviceStop(handle->aggregateID, *handle->ioProcID);
        ca::AudioDeviceDestroyIOProcID(handle->aggregateID, *handle->ioProcID);
    }
    if (handle->aggregateID != 0) ca::AudioHardwareDestroyAggregateDevice(handle->aggregateID);
    if (handle->tapID != 0) ca::AudioHardwareDestroyProcessTap(handle->tapID);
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

void TolvanTapProvider::logStreamFormats(AudioObjectID aggregate, AudioObjectID output,
    const std::string& bundleID) const
{
    double rate = 0;
    if (ca::AudioObjectGetPropertyData(aggregate, ca::AudioObjectPropertyAddress{ca::kAudioDevicePropertyNominalSampleRate}, rate)
            != ca::kAudioHardwareNoError
        || !std::isfinite(rate))
        rate = 0;
    const auto handle = liveHandle(bundleID);
    const std::int64_t tapIndex = handle ? handle->tapInputBufferIndex : 0;
    Log::info("tolvan: " + bundleID + " stream layout tap["
        + layoutText(streamChannelCounts(aggregate, ca::kAudioObjectPropertyScopeInput)) + "] output["
        + layoutText(streamChannelCounts(output, ca::kAudioObjectPropertyScopeOutput)) + "] at "
        + std::to_string(static_cast<std::int64_t>(std::fmax(std::fmin(rate, 9.0e18), -9.0e18))) + " Hz; tap buffer "
        + std::to_string(tapIndex));
}

} // namespace tolvan
