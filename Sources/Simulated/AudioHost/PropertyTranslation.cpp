// The questions of the audio interface, answered from the simulated host's
// property tables: the one place that reads them for the code above the
// interface. Each answer reads the backend it is asked of (its own
// virtual reads and writes), so a backend wrapped by another (a test's
// counting wrapper) is read through the wrapper.

#include "Simulated/AudioHost/PropertyTranslation.hpp"

#include "Simulated/AudioHost/PlanarEdge.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"

#include "KelmarCore/ProcessTapBufferSelector.hpp"
#include "Support/UUID.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>
#include <thread>

namespace platform::audio {

namespace {

template <class T>
std::optional<T> read(PropertyHardware& hardware, AudioObjectID object, const AudioObjectPropertyAddress& where)
{
    PropertyValue value;
    if (hardware.getProperty(object, where, nullptr, value) != kAudioHardwareNoError) return std::nullopt;
    T out{};
    if (!detail::extractValue(value, out)) return std::nullopt;
    return out;
}

bool write(PropertyHardware& hardware, AudioObjectID object, const AudioObjectPropertyAddress& where, PropertyValue value)
{
    return hardware.setProperty(object, where, value) == kAudioHardwareNoError;
}

AudioObjectPropertyAddress volumeAddress(AudioObjectPropertyElement element)
{
    return address(kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyScopeOutput, element);
}

const AudioObjectPropertyAddress virtualMainVolume
    = address(kAudioHardwareServiceDeviceProperty_VirtualMainVolume, kAudioObjectPropertyScopeOutput);
const AudioObjectPropertyAddress outputMute = address(kAudioDevicePropertyMute, kAudioObjectPropertyScopeOutput);

// The elements 0 (main) to 4 that carry an output volume scalar, in order.
std::vector<AudioObjectPropertyElement> volumeScalarElements(PropertyHardware& hardware, AudioObjectID device)
{
    std::vector<AudioObjectPropertyElement> elements;
    for (AudioObjectPropertyElement e = 0; e <= 4; ++e)
        if (hardware.hasProperty(device, volumeAddress(e))) elements.push_back(e);
    return elements;
}

std::optional<AudioObjectID> systemDevice(PropertyHardware& hardware, AudioObjectPropertySelector selector)
{
    const auto id = read<AudioObjectID>(hardware, kAudioObjectSystemObject, address(selector));
    if (!id || *id == kAudioObjectUnknown) return std::nullopt;
    return id;
}

AudioObjectPropertySelector defaultDeviceSelector(AudioHardware::Direction direction)
{
    return direction == AudioHardware::Direction::input ? kAudioHardwarePropertyDefaultInputDevice
                                                        : kAudioHardwarePropertyDefaultOutputDevice;
}

// Where `what` is told, and of which object.
std::pair<AudioObjectID, AudioObjectPropertyAddress> changeAddress(AudioHardware::Change what, AudioObjectID object)
{
    using Change = AudioHardware::Change;
    switch (what) {
    case Change::deviceList: return {kAudioObjectSystemObject, address(kAudioHardwarePropertyDevices)};
    case Change::processList: return {kAudioObjectSystemObject, address(kAudioHardwarePropertyProcessObjectList)};
    case Change::defaultOutput: return {kAudioObjectSystemObject, address(kAudioHardwarePropertyDefaultOutputDevice)};
    case Change::defaultInput: return {kAudioObjectSystemObject, address(kAudioHardwarePropertyDefaultInputDevice)};
    case Change::alertSounding: return {kAudioObjectSystemObject, address(kAudioHardwarePropertyAlertSounding)};
    case Change::deviceSampleRate: return {object, address(kAudioDevicePropertyNominalSampleRate)};
    case Change::deviceAlive: return {object, address(kAudioDevicePropertyDeviceIsAlive)};
    case Change::deviceOutputChannels:
        return {object, address(kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeOutput)};
    case Change::processPlaying: return {object, address(kAudioProcessPropertyIsRunningOutput)};
    case Change::processDevices:
        return {object, address(kAudioProcessPropertyDevices, kAudioObjectPropertyScopeOutput)};
    }
    return {object, address(0)};
}

} // namespace

std::optional<std::vector<AudioObjectID>> PropertyHardware::devices()
{
    return read<std::vector<AudioObjectID>>(*this, kAudioObjectSystemObject, address(kAudioHardwarePropertyDevices));
}

std::optional<std::string> PropertyHardware::deviceUID(AudioObjectID device)
{
    return read<std::string>(*this, device, address(kAudioDevicePropertyDeviceUID));
}

std::optional<std::string> PropertyHardware::deviceName(AudioObjectID device)
{
    return read<std::string>(*this, device, address(kAudioObjectPropertyName));
}

std::optional<AudioHardware::DeviceTransport> PropertyHardware::deviceTransport(AudioObjectID device)
{
    const auto code = read<std::uint32_t>(*this, device, address(kAudioDevicePropertyTransportType));
    if (!code) return std::nullopt;
    switch (*code) {
    case kAudioDeviceTransportTypeBuiltIn: return DeviceTransport::builtIn;
    case kAudioDeviceTransportTypeUSB: return DeviceTransport::usb;
    case kAudioDeviceTransportTypeBluetooth:
    case kAudioDeviceTransportTypeBluetoothLE: return DeviceTransport::bluetooth;
    case kAudioDeviceTransportTypeAirPlay: return DeviceTransport::airPlay;
    case kAudioDeviceTransportTypeAggregate:
    case kAudioDeviceTransportTypeAutoAggregate: return DeviceTransport::aggregate;
    case kAudioDeviceTransportTypeVirtual: return DeviceTransport::virtual_;
    default: return DeviceTransport::other;
    }
}

std::optional<std::int64_t> PropertyHardware::deviceChannels(AudioObjectID device, Direction direction)
{
    const auto config = read<StreamConfiguration>(*this, device,
        address(kAudioDevicePropertyStreamConfiguration,
            direction == Direction::input ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput));
    if (!config) return std::nullopt;
    std::int64_t total = 0;
    for (const std::uint32_t channels : config->bufferChannels) total += channels;
    return total;
}

std::optional<double> PropertyHardware::deviceSampleRate(AudioObjectID device)
{
    return read<double>(*this, device, address(kAudioDevicePropertyNominalSampleRate));
}

bool PropertyHardware::setDeviceSampleRate(AudioObjectID device, double rate)
{
    return write(*this, device, address(kAudioDevicePropertyNominalSampleRate), rate);
}

std::optional<bool> PropertyHardware::deviceAlive(AudioObjectID device)
{
    const auto alive = read<std::uint32_t>(*this, device, address(kAudioDevicePropertyDeviceIsAlive));
    if (!alive) return std::nullopt;
    return *alive != 0;
}

std::optional<std::vector<AudioObjectID>> PropertyHardware::relatedDevices(AudioObjectID device)
{
    return read<std::vector<AudioObjectID>>(*this, device, address(kAudioDevicePropertyRelatedDevices));
}

bool PropertyHardware::hasVolume(AudioObjectID device)
{
    return !volumeScalarElements(*this, device).empty() || hasProperty(device, virtualMainVolume);
}

std::optional<double> PropertyHardware::deviceVolume(AudioObjectID device)
{
    const auto elements = volumeScalarElements(*this, device);
    if (elements.empty()) {
        if (!hasProperty(device, virtualMainVolume)) return std::nullopt;
        const auto value = read<float>(*this, device, virtualMainVolume);
        if (!value) return std::nullopt;
        return static_cast<double>(*value);
    }
    float sum = 0;
    int count = 0;
    for (const auto e : elements) {
        if (const auto value = read<float>(*this, device, volumeAddress(e))) {
            sum += *value;
            ++count;
        }
    }
    if (count == 0) return std::nullopt;
    return static_cast<double>(sum / static_cast<float>(count));
}

bool PropertyHardware::setDeviceVolume(AudioObjectID device, float volume)
{
    bool written = false;
    for (const auto e : volumeScalarElements(*this, device))
        if (write(*this, device, volumeAddress(e), volume)) written = true;
    if (written) return true;
    if (!hasProperty(device, virtualMainVolume)) return false;
    return write(*this, device, virtualMainVolume, volume);
}

std::optional<bool> PropertyHardware::deviceMuted(AudioObjectID device)
{
    const auto muted = read<std::uint32_t>(*this, device, outputMute);
    if (!muted) return std::nullopt;
    return *muted == 1u;
}

bool PropertyHardware::setDeviceMuted(AudioObjectID device, bool muted)
{
    return write(*this, device, outputMute, std::uint32_t{muted ? 1u : 0u});
}

std::optional<AudioObjectID> PropertyHardware::defaultDevice(Direction direction)
{
    return systemDevice(*this, defaultDeviceSelector(direction));
}

bool PropertyHardware::setDefaultDevice(AudioObjectID device, Direction direction)
{
    return write(*this, kAudioObjectSystemObject, address(defaultDeviceSelector(direction)), device);
}

std::optional<AudioObjectID> PropertyHardware::alertDevice()
{
    return systemDevice(*this, kAudioHardwarePropertyDefaultSystemOutputDevice);
}

bool PropertyHardware::setAlertDevice(AudioObjectID device)
{
    return write(*this, kAudioObjectSystemObject, address(kAudioHardwarePropertyDefaultSystemOutputDevice), device);
}

std::optional<bool> PropertyHardware::alertSounding()
{
    const auto sounding = read<std::uint32_t>(*this, kAudioObjectSystemObject, address(kAudioHardwarePropertyAlertSounding));
    if (!sounding) return std::nullopt;
    return *sounding == 1u;
}

std::optional<AudioObjectID> PropertyHardware::deviceWithUID(const std::string& uid)
{
    PropertyValue value;
    if (getProperty(kAudioObjectSystemObject, address(kAudioHardwarePropertyTranslateUIDToDevice), &uid, value)
        != kAudioHardwareNoError)
        return std::nullopt;
    AudioObjectID device = kAudioObjectUnknown;
    if (!detail::extractValue(value, device) || device == kAudioObjectUnknown) return std::nullopt;
    return device;
}

std::optional<std::vector<AudioObjectID>> PropertyHardware::processes()
{
    return read<std::vector<AudioObjectID>>(*this, kAudioObjectSystemObject, address(kAudioHardwarePropertyProcessObjectList));
}

std::optional<std::int32_t> PropertyHardware::processPID(AudioObjectID process)
{
    return read<std::int32_t>(*this, process, address(kAudioProcessPropertyPID));
}

std::optional<std::string> PropertyHardware::processBundleID(AudioObjectID process)
{
    return read<std::string>(*this, process, address(kAudioProcessPropertyBundleID));
}

std::optional<std::vector<AudioObjectID>> PropertyHardware::processOutputDevices(AudioObjectID process)
{
    return read<std::vector<AudioObjectID>>(*this, process, address(kAudioProcessPropertyDevices, kAudioObjectPropertyScopeOutput));
}

namespace {
std::optional<bool> processFlag(PropertyHardware& hardware, AudioObjectID process, AudioObjectPropertySelector selector)
{
    const auto value = read<std::uint32_t>(hardware, process, address(selector));
    if (!value) return std::nullopt;
    return *value == 1u;
}
} // namespace

std::optional<bool> PropertyHardware::processPlaying(AudioObjectID process)
{
    return processFlag(*this, process, kAudioProcessPropertyIsRunningOutput);
}

std::optional<bool> PropertyHardware::processRecording(AudioObjectID process)
{
    return processFlag(*this, process, kAudioProcessPropertyIsRunningInput);
}

std::optional<bool> PropertyHardware::processFollowsDefaultOutput(AudioObjectID process)
{
    return processFlag(*this, process, kAudioProcessPropertyFollowsDefaultOutput);
}

std::optional<bool> PropertyHardware::processOutputMovedAway(AudioObjectID process)
{
    return processFlag(*this, process, kAudioProcessPropertyOutputMovedAway);
}

std::optional<bool> PropertyHardware::processOutputSentElsewhere(AudioObjectID process)
{
    return processFlag(*this, process, kAudioProcessPropertyOutputSentElsewhere);
}

std::optional<AudioHardware::OutputMoves> PropertyHardware::processOutputMoves()
{
    // A host that does not know them has no program that moves an
    // application's audio: nothing was moved.
    const auto objects = [this](AudioObjectPropertySelector selector) {
        const auto listed = read<std::vector<AudioObjectID>>(*this, kAudioObjectSystemObject, address(selector));
        return listed ? std::set<ProcessID>(listed->begin(), listed->end()) : std::set<ProcessID>{};
    };
    return OutputMoves{objects(kAudioHardwarePropertyProcessesOutputMovedAway),
        objects(kAudioHardwarePropertyProcessesOutputSentElsewhere)};
}

namespace {
CATapDescription captureProbe()
{
    auto description = CATapDescription::stereoGlobalTapButExcludeProcesses({});
    description.setPrivate(true);
    return description;
}
} // namespace

bool PropertyHardware::captureAllowed()
{
    AudioObjectID tap = 0;
    if (createProcessTap(captureProbe(), tap) != kAudioHardwareNoError || tap == 0) return false;
    const auto format = read<StreamFormat>(*this, tap, address(kAudioTapPropertyFormat));
    destroyProcessTap(tap);
    return format && format->channelsPerFrame != 0;
}

void PropertyHardware::askCapturePermission(double seconds)
{
    AudioObjectID tap = 0;
    if (createProcessTap(captureProbe(), tap) != kAudioHardwareNoError || tap == 0) return;
    const auto uid = read<std::string>(*this, tap, address(kAudioTapPropertyUID));
    if (!uid || uid->empty()) {
        destroyProcessTap(tap);
        return;
    }
    AggregateDeviceDescription description;
    description.uid = "com.quorvanetlabs.tolvan.permprime." + kelmar::UUID::make();
    description.isPrivate = true;
    description.tapAutoStart = true;
    description.taps.push_back({*uid, false});
    AudioObjectID device = 0;
    if (createAggregateDevice(description, device) != kAudioHardwareNoError || device == 0) {
        destroyProcessTap(tap);
        return;
    }
    auto queue = std::make_shared<platform::dispatch::SerialQueue>("com.quorvanetlabs.tolvan.permprime");
    AudioDeviceIOProcID proc;
    // Reads nothing and writes nothing: the device only has to run.
    if (createIOProcIDWithBlock(proc, device, queue, [](auto&, auto&, auto&) {}) == kAudioHardwareNoError
        && proc.value != 0) {
        start(device, proc);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        stop(device, proc);
        destroyIOProcID(device, proc);
    }
    destroyAggregateDevice(device);
    destroyProcessTap(tap);
}

std::uint64_t PropertyHardware::observe(Change what, AudioObjectID object, DispatchQueue queue,
    std::function<void()> changed)
{
    if (!queue || !changed) return 0;
    const auto [on, where] = changeAddress(what, object);
    AudioObjectPropertyListenerBlock block(
        [changed = std::move(changed)](std::span<const AudioObjectPropertyAddress>) { changed(); });
    if (addPropertyListener(on, where, queue, block) != kAudioHardwareNoError) return 0;
    std::lock_guard guard(observersLock_);
    observers_.emplace(block.id(), Observer{on, where, std::move(queue), block});
    return block.id();
}

void PropertyHardware::stopObserving(std::uint64_t token)
{
    Observer observer;
    {
        std::lock_guard guard(observersLock_);
        const auto it = observers_.find(token);
        if (it == observers_.end()) return;
        observer = std::move(it->second);
        observers_.erase(it);
    }
    (void)removePropertyListener(observer.object, observer.address, observer.queue, observer.block);
}

// ---- processing an application's audio: a tap, a private aggregate of the
// device and the tap, and an IOProc on it that receives the tap's stream only

namespace {

std::vector<std::int64_t> streamChannels(PropertyHardware& hardware, AudioObjectID device, AudioObjectPropertyScope scope)
{
    const auto configuration = read<StreamConfiguration>(hardware, device, address(kAudioDevicePropertyStreamConfiguration, scope));
    if (!configuration) return {};
    return {configuration->bufferChannels.begin(), configuration->bufferChannels.end()};
}

// The device's buffer frame size, 0 when it cannot be read.
std::uint32_t bufferFrameSize(PropertyHardware& hardware, AudioObjectID device)
{
    return read<std::uint32_t>(hardware, device, address(kAudioDevicePropertyBufferFrameSize)).value_or(0);
}

// A finite value rounded to an integer within the 64-bit range.
std::optional<std::int64_t> wholeFrames(double value)
{
    if (!std::isfinite(value)) return std::nullopt;
    constexpr double limit = 9.0e18;
    return static_cast<std::int64_t>(std::fmin(std::fmax(value, -limit), limit));
}

// The aggregate's input buffer that carries its tap. The tap's streams come
// after those of the target device, so it is the last buffer with the tap's
// own channel count. Choosing by a stereo layout alone would take a stereo
// microphone of the target in place of a tap of any other width (a device
// stream of a surround output); the stereo rule remains for a tap whose
// format cannot be read.
std::optional<std::int64_t> tapBufferIndex(PropertyHardware& hardware, const std::vector<std::int64_t>& counts,
    AudioObjectID tap)
{
    const auto format = read<StreamFormat>(hardware, tap, address(kAudioTapPropertyFormat));
    if (format && format->channelsPerFrame > 0) {
        for (std::size_t i = counts.size(); i-- > 0;)
            if (counts[i] == static_cast<std::int64_t>(format->channelsPerFrame)) return static_cast<std::int64_t>(i);
    }
    return kelmar::ProcessTapBufferSelector::index(counts);
}

CATapDescription privateTap(CATapDescription description, const std::string& name)
{
    description.setName(name);
    description.setPrivate(true);
    description.setMuteBehavior(CATapMuteBehavior::mutedWhenTapped);
    return description;
}

} // namespace

namespace translation {

std::int64_t preferredBufferFrames(PropertyHardware& hardware, AudioObjectID device, std::int64_t preferred)
{
    const auto range = read<ValueRange>(hardware, device, address(kAudioDevicePropertyBufferFrameSizeRange));
    if (!range) return preferred;
    const auto lower = wholeFrames(std::ceil(range->minimum));
    const auto upper = wholeFrames(std::floor(range->maximum));
    if (!lower || !upper) return preferred;
    return kelmar::ProcessTapBufferSelector::preferredFrameSize(*lower, *upper, preferred);
}

std::int64_t largestBufferFrames(PropertyHardware& hardware, AudioObjectID device)
{
    constexpr std::int64_t ceiling = 65536;
    const std::uint32_t now = bufferFrameSize(hardware, device);
    std::int64_t upper = 0;
    if (const auto range = read<ValueRange>(hardware, device, address(kAudioDevicePropertyBufferFrameSizeRange)))
        upper = wholeFrames(std::floor(range->maximum)).value_or(0);
    return std::clamp<std::int64_t>(std::max<std::int64_t>(upper, now), 1, ceiling);
}

bool setBufferFrames(PropertyHardware& hardware, std::int64_t frames, AudioObjectID device)
{
    const auto where = address(kAudioDevicePropertyBufferFrameSize);
    bool settable = false;
    if (hardware.isPropertySettable(device, where, settable) != kAudioHardwareNoError || !settable) return false;
    const std::int64_t limited = std::min<std::int64_t>(std::max<std::int64_t>(frames, 1),
        std::numeric_limits<std::uint32_t>::max());
    return write(hardware, device, where, static_cast<std::uint32_t>(limited));
}

bool setInputStreamUsage(PropertyHardware& hardware, const std::vector<std::uint32_t>& usage,
    AudioDeviceIOProcID ioProc, AudioObjectID device)
{
    if (usage.empty()) return false;
    return write(hardware, device, address(kAudioDevicePropertyIOProcStreamUsage, kAudioObjectPropertyScopeInput),
        IOProcStreamUsage{ioProc, usage});
}

} // namespace translation

std::optional<std::vector<std::int64_t>> PropertyHardware::deviceStreamChannels(AudioObjectID device, Direction direction)
{
    const auto config = read<StreamConfiguration>(*this, device,
        address(kAudioDevicePropertyStreamConfiguration,
            direction == Direction::input ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput));
    if (!config) return std::nullopt;
    return std::vector<std::int64_t>(config->bufferChannels.begin(), config->bufferChannels.end());
}

AudioHardware::Processing PropertyHardware::startProcessing(const ProcessingRequest& request)
{
    using Failure = Processing::Failure;
    Processing made;
    const auto failed = [&made](Failure failure, OSStatus code = 0) {
        made.failure = failure;
        made.code = code;
        made.id = 0;
        return made;
    };

    // The device's stream where one is asked and taken, else the mixdown.
    auto description = privateTap(request.streamOf.empty()
            ? CATapDescription::stereoMixdownOfProcesses(request.processes)
            : CATapDescription::withProcesses(request.processes, request.streamOf, 0),
        request.name);
    made.mixdown = request.streamOf.empty();
    AudioObjectID tap = 0;
    OSStatus status = createProcessTap(description, tap);
    if (status != kAudioHardwareNoError || tap == 0) {
        description = privateTap(CATapDescription::stereoMixdownOfProcesses(request.processes), request.name);
        made.mixdown = true;
        tap = 0;
        status = createProcessTap(description, tap);
        if (status != kAudioHardwareNoError || tap == 0) return failed(Failure::tap, status);
    }
    made.tapNumber = tap;

    AggregateDeviceDescription aggregateDescription;
    aggregateDescription.uid = "com.quorvanetlabs.tolvan.agg." + request.application + "." + kelmar::UUID::make();
    aggregateDescription.name = request.name;
    aggregateDescription.isPrivate = true;
    aggregateDescription.master = request.device;
    aggregateDescription.subdevices.push_back({request.device, true});
    aggregateDescription.taps.push_back({description.uuid(), true});
    AudioObjectID aggregate = 0;
    status = createAggregateDevice(aggregateDescription, aggregate);
    if (status != kAudioHardwareNoError || aggregate == 0) {
        destroyProcessTap(tap);
        return failed(Failure::device, status);
    }
    made.deviceNumber = aggregate;
    const auto undo = [&] {
        destroyAggregateDevice(aggregate);
        destroyProcessTap(tap);
    };

    const auto rate = read<double>(*this, aggregate, address(kAudioDevicePropertyNominalSampleRate));
    if (!rate || !std::isfinite(*rate) || *rate <= 0) {
        undo();
        return failed(Failure::sampleRate);
    }
    made.stream.sampleRate = *rate;
    if (request.rateKnown) request.rateKnown(*rate);

    made.bufferChosen = true;
    made.bufferFramesBefore = bufferFrameSize(*this, aggregate);
    if (request.bufferFrames) {
        made.bufferFramesAsked = translation::preferredBufferFrames(*this, aggregate, *request.bufferFrames);
        made.bufferTaken = translation::setBufferFrames(*this, *made.bufferFramesAsked, aggregate);
    }
    made.stream.bufferFrames = bufferFrameSize(*this, aggregate);

    const auto counts = streamChannels(*this, aggregate, kAudioObjectPropertyScopeInput);
    const auto index = tapBufferIndex(*this, counts, tap);
    if (!index) {
        undo();
        return failed(Failure::tapStream);
    }
    made.stream.tapChannels = static_cast<std::uint32_t>(counts[static_cast<std::size_t>(*index)]);
    made.stream.largestBufferFrames = translation::largestBufferFrames(*this, aggregate);
    if (request.beforeStart) request.beforeStart(made.stream);

    // The caller's cycle is planar: the IOProc's interleaved streams are
    // converted at this edge.
    const auto edge = std::make_shared<PlanarEdge>(static_cast<std::size_t>(*index),
        static_cast<std::size_t>(made.stream.largestBufferFrames), request.cycle);
    const auto outputs = streamChannels(*this, aggregate, kAudioObjectPropertyScopeOutput);
    edge->prepare(static_cast<std::size_t>(std::max<std::int64_t>(made.stream.bufferFrames, 0)), made.stream.tapChannels,
        static_cast<std::size_t>(std::accumulate(outputs.begin(), outputs.end(), std::int64_t{0})));
    AudioDeviceIOProcID procID;
    status = createIOProcIDWithBlock(procID, aggregate, request.queue,
        [edge](const AudioTimeStamp& now, const AudioBufferList& input, AudioBufferList& output) {
            edge->run(now, input, output);
        });
    if (status != kAudioHardwareNoError || !procID) {
        undo();
        return failed(Failure::cycle, status);
    }

    // Only the tap's stream: the aggregate must never open a microphone
    // of the target device.
    std::vector<std::uint32_t> usage(counts.size(), 0);
    usage[static_cast<std::size_t>(*index)] = 1;
    if (!translation::setInputStreamUsage(*this, usage, procID, aggregate)) {
        destroyIOProcID(aggregate, procID);
        undo();
        return failed(Failure::isolation);
    }

    status = start(aggregate, procID);
    if (status != kAudioHardwareNoError) {
        destroyIOProcID(aggregate, procID);
        undo();
        return failed(Failure::start, status);
    }

    // A longer cycle length the private device announces is told before
    // its cycles run at it, off the audio thread.
    MadeProcessing kept{tap, aggregate, procID, {}, {}};
    if (request.longerCycles && request.queue) {
        kept.cycleLength = AudioObjectPropertyListenerBlock(
            [this, aggregate, told = request.longerCycles](std::span<const AudioObjectPropertyAddress>) {
                if (const std::uint32_t frames = bufferFrameSize(*this, aggregate); frames > 0) told(frames);
            });
        kept.cycleLengthQueue = request.queue;
        if (addPropertyListener(aggregate, address(kAudioDevicePropertyBufferFrameSize), request.queue, kept.cycleLength)
            != kAudioHardwareNoError)
            kept.cycleLength = {};
    }
    std::lock_guard guard(processingsLock_);
    made.id = nextProcessing_++;
    processings_.emplace(made.id, std::move(kept));
    return made;
}

void PropertyHardware::stopProcessing(std::uint64_t id)
{
    MadeProcessing made;
    {
        std::lock_guard guard(processingsLock_);
        const auto it = processings_.find(id);
        if (it == processings_.end()) return;
        made = it->second;
        processings_.erase(it);
    }
    if (made.cycleLength)
        (void)removePropertyListener(made.device, address(kAudioDevicePropertyBufferFrameSize), made.cycleLengthQueue,
            made.cycleLength);
    stop(made.device, made.cycle);
    destroyIOProcID(made.device, made.cycle);
    destroyAggregateDevice(made.device);
    destroyProcessTap(made.tap);
}

// ---- output groups: public aggregates of their members

AudioHardware::MadeDevice PropertyHardware::makeCombinedOutput(const CombinedOutput& output)
{
    AggregateDeviceDescription description;
    description.uid = output.uid;
    description.name = output.name;
    description.isPrivate = false;
    description.stacked = false;
    if (!output.members.empty()) description.master = output.members.front();
    for (std::size_t i = 0; i < output.members.size(); ++i)
        description.subdevices.push_back({output.members[i], i != 0});
    MadeDevice made;
    made.refusal = createAggregateDevice(description, made.device);
    if (made.refusal != kAudioHardwareNoError) made.device = 0;
    return made;
}

std::int32_t PropertyHardware::removeCombinedOutput(AudioObjectID device) { return destroyAggregateDevice(device); }

} // namespace platform::audio
