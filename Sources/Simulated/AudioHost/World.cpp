#include "Simulated/AudioHost/World.hpp"

#include "Simulated/AudioHost/WorldState.hpp"

#include "Support/JSONCoding.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

namespace platform::audio {

namespace json = kelmar::json;

namespace {

struct VolumeControlName {
    VolumeControl control;
    const char* name;
};
constexpr VolumeControlName volumeControlNames[] = {
    {VolumeControl::mainAndChannels, "mainAndChannels"},
    {VolumeControl::main, "main"},
    {VolumeControl::channels, "channels"},
    {VolumeControl::virtualMain, "virtual"},
    {VolumeControl::none, "none"},
};

struct PolicyName {
    ApplicationActivationPolicy policy;
    const char* name;
};
constexpr PolicyName policyNames[] = {
    {ApplicationActivationPolicy::regular, "regular"},
    {ApplicationActivationPolicy::accessory, "accessory"},
    {ApplicationActivationPolicy::prohibited, "prohibited"},
};

} // namespace

// ---- specs -------------------------------------------------------------------

nlohmann::json DeviceSpec::toJSON() const
{
    json::Json out = json::Json::object();
    out["uid"] = uid;
    out["name"] = name;
    out["transport"] = fourCCText(transport);
    out["outputChannels"] = outputChannels;
    out["inputChannels"] = inputChannels;
    out["sampleRate"] = json::encode(nominalSampleRate);
    out["availableSampleRates"] = json::encodeArray(availableSampleRates, [](double r) { return json::encode(r); });
    for (const auto& v : volumeControlNames)
        if (v.control == volumeControl) out["volumeControl"] = v.name;
    out["volume"] = json::encode(volume);
    out["hasMute"] = hasMute;
    out["muted"] = muted;
    out["bufferFrameSizeRange"] = json::Json::array({bufferFrameSizeRange.minimum, bufferFrameSizeRange.maximum});
    out["bufferFrameSize"] = bufferFrameSize;
    out["related"] = json::encodeArrayOf(relatedUIDs);
    return out;
}

DeviceSpec DeviceSpec::fromJSON(const nlohmann::json& in)
{
    json::requireObject(in, "device");
    DeviceSpec d;
    d.uid = json::required<std::string>(in, "uid");
    if (d.uid.empty()) throw json::DecodingError("uid: must not be empty");
    d.name = json::optional<std::string>(in, "name").value_or(d.uid);
    if (auto t = json::optional<std::string>(in, "transport")) {
        // Accept the four-character code or a friendly name.
        static const std::pair<const char*, std::uint32_t> names[] = {
            {"builtin", kAudioDeviceTransportTypeBuiltIn}, {"usb", kAudioDeviceTransportTypeUSB},
            {"bluetooth", kAudioDeviceTransportTypeBluetooth}, {"bluetoothLE", kAudioDeviceTransportTypeBluetoothLE},
            {"airplay", kAudioDeviceTransportTypeAirPlay}, {"aggregate", kAudioDeviceTransportTypeAggregate},
            {"virtual", kAudioDeviceTransportTypeVirtual}, {"other", kAudioDeviceTransportTypeUnknown}};
        bool found = false;
        for (const auto& [name, code] : names) {
            if (*t == name) {
                d.transport = code;
                found = true;
            }
        }
        if (!found) {
            auto code = fourCCFromText(*t);
            if (!code) throw json::DecodingError("transport: unknown transport " + *t);
            d.transport = *code;
        }
    }
    d.outputChannels = json::optional<std::uint32_t>(in, "outputChannels").value_or(d.outputChannels);
    d.inputChannels = json::optional<std::uint32_t>(in, "inputChannels").value_or(d.inputChannels);
    if (d.outputChannels > 64 || d.inputChannels > 64) throw json::DecodingError("channels: at most 64");
    d.nominalSampleRate = json::optional<double>(in, "sampleRate").value_or(d.nominalSampleRate);
    if (const auto* rates = json::find(in, "availableSampleRates"); rates != nullptr && !rates->is_null())
        d.availableSampleRates = json::decodeArrayOf<double>(*rates, "availableSampleRates");
    if (auto v = json::optional<std::string>(in, "volumeControl")) {
        bool found = false;
        for (const auto& c : volumeControlNames) {
            if (*v == c.name) {
                d.volumeControl = c.control;
                found = true;
            }
        }
        if (!found) throw json::DecodingError("volumeControl: unknown volume control " + *v);
    }
    d.volume = json::optional<float>(in, "volume").value_or(d.volume);
    d.hasMute = json::optional<bool>(in, "hasMute").value_or(d.hasMute);
    d.muted = json::optional<bool>(in, "muted").value_or(d.muted);
    if (const auto* range = json::find(in, "bufferFrameSizeRange"); range != nullptr && !range->is_null()) {
        const auto values = json::decodeArrayOf<double>(*range, "bufferFrameSizeRange");
        if (values.size() != 2) throw json::DecodingError("bufferFrameSizeRange: expected [minimum, maximum]");
        d.bufferFrameSizeRange = {values[0], values[1]};
    }
    d.bufferFrameSize = json::optional<std::uint32_t>(in, "bufferFrameSize").value_or(d.bufferFrameSize);
    if (const auto* related = json::find(in, "related"); related != nullptr && !related->is_null())
        d.relatedUIDs = json::decodeArrayOf<std::string>(*related, "related");
    if (!(d.nominalSampleRate >= 8000 && d.nominalSampleRate <= 384000))
        throw json::DecodingError("sampleRate: must be from 8000 to 384000");
    if (!(d.volume >= 0 && d.volume <= 1)) throw json::DecodingError("volume: must be from 0 to 1");
    return d;
}

ApplicationSpec ApplicationSpec::fromJSON(const nlohmann::json& in)
{
    json::requireObject(in, "application");
    ApplicationSpec a;
    a.pid = json::optional<std::int32_t>(in, "pid").value_or(0);
    a.bundleID = json::optional<std::string>(in, "bundleID");
    a.name = json::optional<std::string>(in, "name").value_or(a.bundleID.value_or(""));
    if (auto p = json::optional<std::string>(in, "policy")) {
        bool found = false;
        for (const auto& n : policyNames) {
            if (*p == n.name) {
                a.policy = n.policy;
                found = true;
            }
        }
        if (!found) throw json::DecodingError("policy: unknown activation policy " + *p);
    }
    return a;
}

ProcessSpec ProcessSpec::fromJSON(const nlohmann::json& in)
{
    json::requireObject(in, "process");
    ProcessSpec p;
    p.pid = json::optional<std::int32_t>(in, "pid").value_or(0);
    p.bundleID = json::optional<std::string>(in, "bundleID");
    p.responsiblePID = json::optional<std::int32_t>(in, "responsiblePID");
    p.parentPID = json::optional<std::int32_t>(in, "parentPID");
    if (const auto* d = json::find(in, "devices"); d != nullptr && !d->is_null())
        p.deviceUIDs = json::decodeArrayOf<std::string>(*d, "devices");
    if (const auto* s = json::find(in, "signal"); s != nullptr && !s->is_null()) p.signal = ProcessSignal::fromJSON(*s);
    p.runningOutput = json::optional<bool>(in, "runningOutput").value_or(p.runningOutput);
    p.runningInput = json::optional<bool>(in, "runningInput").value_or(p.runningInput);
    return p;
}

void World::State::removeDeviceObject(AudioObjectID id)
{
    auto it = devices.find(id);
    if (it == devices.end()) return;
    Device& d = it->second;
    if (d.recording && d.recording->file != nullptr) sf_close(d.recording->file);
    const bool wasAggregate = d.aggregate;
    Device copy = std::move(d);
    eraseDevice(id);
    for (auto p = ioProcs.begin(); p != ioProcs.end();) {
        if (p->second.device == id) p = ioProcs.erase(p);
        else ++p;
    }
    notify(id, address(kAudioDevicePropertyDeviceIsAlive));
    if (defaultOutput == id) setDefault(defaultOutput, firstDeviceWith(false, id), kAudioHardwarePropertyDefaultOutputDevice);
    if (defaultInput == id) setDefault(defaultInput, firstDeviceWith(true, id), kAudioHardwarePropertyDefaultInputDevice);
    if (systemOutput == id)
        setDefault(systemOutput, defaultOutput != 0 ? defaultOutput : firstDeviceWith(false, id),
            kAudioHardwarePropertyDefaultSystemOutputDevice);
    notifyDeviceList(wasAggregate ? &copy : nullptr);
}

// ---- property reads ------------------------------------------------------------

OSStatus World::State::read(ClientID client, AudioObjectID object, const AudioObjectPropertyAddress& a,
    const std::string* qualifier, PropertyValue& value) const
{
    const auto sel = a.mSelector;
    if (object == kAudioObjectSystemObject) {
        if (sel == kAudioHardwarePropertyProcessObjectList) {
            std::vector<AudioObjectID> ids;
            for (const auto& [id, p] : processes) ids.push_back(id);
            value = ids;
            return kAudioHardwareNoError;
        }
        if (sel == kAudioHardwarePropertyDevices) {
            std::vector<AudioObjectID> ids;
            for (const auto& [id, d] : devices)
                if (visible(client, d)) ids.push_back(id);
            value = ids;
            return kAudioHardwareNoError;
        }
        if (sel == kAudioHardwarePropertyDefaultOutputDevice) return value = defaultOutput, kAudioHardwareNoError;
        if (sel == kAudioHardwarePropertyDefaultInputDevice) return value = defaultInput, kAudioHardwareNoError;
        if (sel == kAudioHardwarePropertyDefaultSystemOutputDevice) return value = systemOutput, kAudioHardwareNoError;
        if (sel == kAudioHardwarePropertyTranslateUIDToDevice) {
            if (qualifier == nullptr) return kAudioHardwareBadPropertySizeError;
            AudioObjectID found = 0;
            for (const auto& [id, d] : devices)
                if (d.spec.uid == *qualifier && visible(client, d)) found = id;
            value = found;
            return kAudioHardwareNoError;
        }
        return kAudioHardwareUnknownPropertyError;
    }

    if (auto it = processes.find(object); it != processes.end()) {
        const Process& p = it->second;
        if (sel == kAudioProcessPropertyPID) {
            if (p.pidUnreadable) return kAudioHardwareUnspecifiedError;
            value = p.spec.pid;
            return kAudioHardwareNoError;
        }
        if (sel == kAudioProcessPropertyBundleID) return value = p.spec.bundleID.value_or(""), kAudioHardwareNoError;
        if (sel == kAudioProcessPropertyDevices) return value = processDevices(p), kAudioHardwareNoError;
        if (sel == kAudioProcessPropertyFollowsDefaultOutput)
            return value = std::uint32_t{p.spec.deviceUIDs.empty() ? 1u : 0u}, kAudioHardwareNoError;
        if (sel == kAudioProcessPropertyIsRunningOutput)
            return value = std::uint32_t{p.spec.runningOutput ? 1u : 0u}, kAudioHardwareNoError;
        if (sel == kAudioProcessPropertyIsRunningInput)
            return value = std::uint32_t{p.spec.runningInput ? 1u : 0u}, kAudioHardwareNoError;
        return kAudioHardwareUnknownPropertyError;
    }

    if (auto it = taps.find(object); it != taps.end()) {
        const Tap& t = it->second;
        if (!visible(client, t)) return kAudioHardwareBadObjectError;
        if (sel == kAudioTapPropertyUID) return value = t.description.uuid(), kAudioHardwareNoError;
        if (sel == kAudioObjectPropertyName) return value = t.description.name(), kAudioHardwareNoError;
        if (sel == kAudioTapPropertyFormat) {
            double rate = 48000;
            const Device* source = t.description.isMixdown() ? nullptr : deviceByUID(t.description.deviceUID());
            if (source == nullptr && defaultOutput != 0) source = &devices.at(defaultOutput);
            if (source != nullptr) rate = deviceRate(*source);
            const bool granted = capturePermission == CapturePermission::granted;
            value = StreamFormat{rate, granted ? tapChannels(t) : 0u, 32};
            return kAudioHardwareNoError;
        }
        return kAudioHardwareUnknownPropertyError;
    }

    auto it = devices.find(object);
    if (it == devices.end() || !visible(client, it->second)) return kAudioHardwareBadObjectError;
    const Device& d = it->second;
    if (sel == kAudioDevicePropertyDeviceUID) return value = d.spec.uid, kAudioHardwareNoError;
    if (sel == kAudioObjectPropertyName) return value = d.spec.name, kAudioHardwareNoError;
    if (sel == kAudioDevicePropertyTransportType) return value = d.spec.transport, kAudioHardwareNoError;
    if (sel == kAudioDevicePropertyDeviceIsAlive) return value = std::uint32_t{d.alive ? 1u : 0u}, kAudioHardwareNoError;
    if (sel == kAudioDevicePropertyNominalSampleRate) return value = deviceRate(d), kAudioHardwareNoError;
    if (sel == kAudioDevicePropertyAvailableNominalSampleRates) {
        std::vector<ValueRange> ranges;
        if (!d.aggregate) {
            for (double r : d.spec.availableSampleRates) ranges.push_back({r, r});
        } else {
            const double r = deviceRate(d);
            ranges.push_back({r, r});
        }
        value = ranges;
        return kAudioHardwareNoError;
    }
    if (sel == kAudioDevicePropertyBufferFrameSizeRange) return value = d.spec.bufferFrameSizeRange, kAudioHardwareNoError;
    if (sel == kAudioDevicePropertyBufferFrameSize) return value = d.bufferFrames, kAudioHardwareNoError;
    if (sel == kAudioDevicePropertyStreamConfiguration) {
        StreamConfiguration config;
        if (a.mScope == kAudioObjectPropertyScopeOutput) {
            Layout layout;
            outputLayout(d.id, layout);
            for (const auto& s : layout) config.bufferChannels.push_back(s.second);
        } else if (a.mScope == kAudioObjectPropertyScopeInput) {
            std::vector<const Tap*> streamTaps;
            inputLayout(d, config.bufferChannels, streamTaps);
        } else {
            return kAudioHardwareUnknownPropertyError;
        }
        value = config;
        return kAudioHardwareNoError;
    }
    if (sel == kAudioDevicePropertyRelatedDevices && !d.aggregate) {
        std::vector<AudioObjectID> ids{d.id};
        for (const auto& uid : d.spec.relatedUIDs)
            if (const Device* r = deviceByUID(uid); r != nullptr && r->id != d.id) ids.push_back(r->id);
        value = ids;
        return kAudioHardwareNoError;
    }
    if (sel == kAudioDevicePropertyVolumeScalar) {
        if (a.mScope != kAudioObjectPropertyScopeOutput || a.mElement > 4 || !hasVolumeElement(d, a.mElement))
            return kAudioHardwareUnknownPropertyError;
        value = d.elementVolume[a.mElement];
        return kAudioHardwareNoError;
    }
    if (sel == kAudioHardwareServiceDeviceProperty_VirtualMainVolume) {
        if (d.aggregate || a.mScope != kAudioObjectPropertyScopeOutput || d.spec.volumeControl != VolumeControl::virtualMain)
            return kAudioHardwareUnknownPropertyError;
        value = d.virtualVolume;
        return kAudioHardwareNoError;
    }
    if (sel == kAudioDevicePropertyMute) {
        if (d.aggregate || a.mScope != kAudioObjectPropertyScopeOutput || !d.spec.hasMute)
            return kAudioHardwareUnknownPropertyError;
        value = std::uint32_t{d.muted ? 1u : 0u};
        return kAudioHardwareNoError;
    }
    if (sel == kAudioDevicePropertyIOProcStreamUsage) return kAudioHardwareIllegalOperationError;
    return kAudioHardwareUnknownPropertyError;
}

// ---- property writes -----------------------------------------------------------

OSStatus World::State::write(ClientID client, AudioObjectID object, const AudioObjectPropertyAddress& a,
    const PropertyValue& value)
{
    const auto sel = a.mSelector;
    if (writeRefused(object, sel)) return kAudioHardwareIllegalOperationError;
    auto asUInt = [&](std::uint32_t& out) { return detail::extractValue(value, out); };

    if (object == kAudioObjectSystemObject) {
        const bool output = sel == kAudioHardwarePropertyDefaultOutputDevice;
        const bool input = sel == kAudioHardwarePropertyDefaultInputDevice;
        const bool system = sel == kAudioHardwarePropertyDefaultSystemOutputDevice;
        if (!output && !input && !system) {
            PropertyValue ignored;
            const OSStatus s = read(client, object, a, nullptr, ignored);
            return s == kAudioHardwareNoError || s == kAudioHardwareBadPropertySizeError ? kAudioHardwareIllegalOperationError : s;
        }
        std::uint32_t target = 0;
        if (!asUInt(target)) return kAudioHardwareBadPropertySizeError;
        Device* d = device(target);
        if (d == nullptr || !visible(client, *d)) return kAudioHardwareBadObjectError;
        if (input) {
            if (d->aggregate ? false : d->spec.inputChannels == 0) return kAudioHardwareIllegalOperationError;
            setDefault(defaultInput, target, sel);
            return kAudioHardwareNoError;
        }
        Layout layout;
        outputLayout(target, layout);
        if (totalChannels(layout) == 0) return kAudioHardwareIllegalOperationError;
        if (system) {
            setDefault(systemOutput, target, sel);
            return kAudioHardwareNoError;
        }
        switch (faults.defaultOutputWrite) {
        case WorldFaults::DefaultOutputWrite::normal: setDefault(defaultOutput, target, sel); break;
        case WorldFaults::DefaultOutputWrite::late:
            pendingDefaults.push_back({now() + faults.defaultOutputDelay, target});
            break;
        case WorldFaults::DefaultOutputWrite::never: break;
        case WorldFaults::DefaultOutputWrite::settlesOnOther:
            if (Device* other = deviceByUID(faults.defaultOutputSettleUID)) setDefault(defaultOutput, other->id, sel);
            break;
        }
        return kAudioHardwareNoError;
    }

    if (processes.count(object) != 0 || taps.count(object) != 0) {
        PropertyValue ignored;
        const OSStatus s = read(client, object, a, nullptr, ignored);
        return s == kAudioHardwareNoError ? kAudioHardwareIllegalOperationError : s;
    }

    Device* d = device(object);
    if (d == nullptr || !visible(client, *d)) return kAudioHardwareBadObjectError;

    if (sel == kAudioDevicePropertyNominalSampleRate) {
        const double* rate = std::get_if<double>(&value);
        if (rate == nullptr) return kAudioHardwareBadPropertySizeError;
        if (!std::isfinite(*rate) || *rate <= 0) return kAudioHardwareIllegalOperationError;
        if (d->aggregate) {
            if (std::abs(deviceRate(*d) - *rate) > 0.5) {
                d->aggregateRate = *rate;
                notify(d->id, address(sel));
            }
            return kAudioHardwareNoError;
        }
        const auto& rates = d->spec.availableSampleRates;
        if (std::none_of(rates.begin(), rates.end(), [&](double r) { return std::abs(r - *rate) < 0.5; }))
            return kAudioHardwareIllegalOperationError;
        if (d->spec.nominalSampleRate != *rate) {
            d->spec.nominalSampleRate = *rate;
            notify(d->id, address(sel));
        }
        return kAudioHardwareNoError;
    }
    if (sel == kAudioDevicePropertyBufferFrameSize) {
        std::uint32_t frames = 0;
        if (!asUInt(frames)) return kAudioHardwareBadPropertySizeError;
        if (frames < d->spec.bufferFrameSizeRange.minimum || frames > d->spec.bufferFrameSizeRange.maximum)
            return kAudioHardwareIllegalOperationError;
        if (d->bufferFrames != frames) {
            d->bufferFrames = frames;
            notify(d->id, address(sel));
        }
        return kAudioHardwareNoError;
    }
    if (sel == kAudioDevicePropertyIOProcStreamUsage) {
        const auto* usage = std::get_if<IOProcStreamUsage>(&value);
        if (usage == nullptr) return kAudioHardwareBadPropertySizeError;
        if (a.mScope != kAudioObjectPropertyScopeInput) return kAudioHardwareIllegalOperationError;
        auto proc = ioProcs.find(usage->ioProc.value);
        if (proc == ioProcs.end() || proc->second.owner != client || proc->second.device != d->id)
            return kAudioHardwareBadObjectError;
        std::vector<std::uint32_t> channels;
        std::vector<const Tap*> streamTaps;
        inputLayout(*d, channels, streamTaps);
        if (usage->streamIsOn.size() != channels.size()) return kAudioHardwareBadPropertySizeError;
        proc->second.inputUsage = usage->streamIsOn;
        return kAudioHardwareNoError;
    }
    if (sel == kAudioDevicePropertyVolumeScalar) {
        const float* v = std::get_if<float>(&value);
        if (a.mScope != kAudioObjectPropertyScopeOutput || a.mElement > 4 || !hasVolumeElement(*d, a.mElement))
            return kAudioHardwareUnknownPropertyError;
        if (v == nullptr) return kAudioHardwareBadPropertySizeError;
        if (std::isnan(*v)) return kAudioHardwareIllegalOperationError;
        const float clamped = std::fmin(std::fmax(*v, 0.0f), 1.0f);
        if (d->elementVolume[a.mElement] != clamped) {
            d->elementVolume[a.mElement] = clamped;
            notify(d->id, a);
        }
        return kAudioHardwareNoError;
    }
    if (sel == kAudioHardwareServiceDeviceProperty_VirtualMainVolume) {
        const float* v = std::get_if<float>(&value);
        if (d->aggregate || a.mScope != kAudioObjectPropertyScopeOutput || d->spec.volumeControl != VolumeControl::virtualMain)
            return kAudioHardwareUnknownPropertyError;
        if (v == nullptr) return kAudioHardwareBadPropertySizeError;
        if (std::isnan(*v)) return kAudioHardwareIllegalOperationError;
        const float clamped = std::fmin(std::fmax(*v, 0.0f), 1.0f);
        if (d->virtualVolume != clamped) {
            d->virtualVolume = clamped;
            notify(d->id, a);
        }
        return kAudioHardwareNoError;
    }
    if (sel == kAudioDevicePropertyMute) {
        std::uint32_t m = 0;
        if (d->aggregate || a.mScope != kAudioObjectPropertyScopeOutput || !d->spec.hasMute)
            return kAudioHardwareUnknownPropertyError;
        if (!asUInt(m)) return kAudioHardwareBadPropertySizeError;
        if (d->muted != (m != 0)) {
            d->muted = m != 0;
            notify(d->id, a);
        }
        return kAudioHardwareNoError;
    }
    PropertyValue ignored;
    const OSStatus s = read(client, object, a, nullptr, ignored);
    return s == kAudioHardwareNoError ? kAudioHardwareIllegalOperationError : s;
}

// ---- World: construction and clients ---------------------------------------------

World::World(ClockMode mode, double sampleRate, std::uint32_t bufferFrames)
    : state_(std::make_unique<State>()), mode_(mode), sampleRate_(sampleRate), bufferFrames_(bufferFrames)
{
    state_->mode = mode;
    if (!(sampleRate_ >= 8000 && sampleRate_ <= 384000)) throw WorldError("sample rate must be from 8000 to 384000");
    if (bufferFrames_ < 16 || bufferFrames_ > maximumBufferFrames)
        throw WorldError("buffer size must be from 16 to " + std::to_string(maximumBufferFrames) + " frames");
}

World::~World()
{
    state_->recordingWriter.reset(); // writes what is pending while the state still lives
    for (auto& [id, d] : state_->devices)
        if (d.recording && d.recording->file != nullptr) sf_close(d.recording->file);
}

void World::addDefaultHardware()
{
    DeviceSpec speakers;
    speakers.uid = "BuiltInSpeakerDevice";
    speakers.name = "Built-in Speakers";
    speakers.relatedUIDs = {"BuiltInMicrophoneDevice"};
    addDevice(speakers);
    DeviceSpec microphone;
    microphone.uid = "BuiltInMicrophoneDevice";
    microphone.name = "Built-in Microphone";
    microphone.outputChannels = 0;
    microphone.inputChannels = 1;
    microphone.volumeControl = VolumeControl::main;
    microphone.hasMute = false;
    microphone.relatedUIDs = {"BuiltInSpeakerDevice"};
    addDevice(microphone);
}

ClientID World::connect(std::shared_ptr<WorldClientSink> sink)
{
    std::lock_guard lock(state_->mutex);
    const ClientID id = state_->nextClient++;
    state_->clients[id] = std::move(sink);
    return id;
}

void World::disconnect(ClientID client)
{
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    s.clients.erase(client);
    std::erase_if(s.listeners, [&](const State::Listener& l) { return l.client == client; });
    std::erase_if(s.observers, [&](const State::Observer& o) { return o.client == client; });
    // What the client's own IOProcs were reading as it ended.
    const auto reading = s.holdTapsOfEndedClients ? s.readTapUUIDs(client) : std::set<std::string, std::less<>>{};
    std::erase_if(s.ioProcs, [&](const auto& entry) { return entry.second.owner == client; });
    bool heldOne = false;
    for (auto it = s.taps.begin(); it != s.taps.end();) {
        State::Tap& t = it->second;
        if (t.owner != client) {
            ++it;
            continue;
        }
        if (t.description.muteBehavior() == CATapMuteBehavior::mutedWhenTapped && reading.contains(t.description.uuid())) {
            t.owner = 0;
            t.held = true;
            heldOne = true;
            ++it;
            continue;
        }
        it = s.taps.erase(it);
    }
    if (heldOne) s.notifyHeldTaps();
    std::vector<AudioObjectID> gone;
    for (const auto& [id, d] : s.devices)
        if (d.aggregate && d.owner == client && d.description.isPrivate) gone.push_back(id);
    for (AudioObjectID id : gone) s.removeDeviceObject(id);
}

void World::holdTapsOfEndedClients()
{
    std::lock_guard lock(state_->mutex);
    state_->holdTapsOfEndedClients = true;
}

std::vector<std::string> World::heldTapNames() const
{
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> names;
    for (const auto& [id, t] : state_->taps)
        if (t.held) names.push_back(t.description.name());
    return names;
}

void World::releaseHeldTaps(const std::optional<std::string>& name)
{
    std::lock_guard lock(state_->mutex);
    if (std::erase_if(state_->taps,
            [&](const auto& entry) { return entry.second.held && (!name || entry.second.description.name() == *name); })
        > 0)
        state_->notifyHeldTaps();
}

void World::holdSilent(const std::string& name, const std::vector<std::int32_t>& pids)
{
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    std::vector<AudioObjectID> objects;
    for (const auto& [id, p] : s.processes)
        if (std::find(pids.begin(), pids.end(), p.spec.pid) != pids.end()) objects.push_back(id);
    const auto held = std::find_if(s.taps.begin(), s.taps.end(),
        [&](const auto& entry) { return entry.second.held && entry.second.description.name() == name; });
    if (held != s.taps.end()) {
        if (held->second.description.processes() == objects) return;
        s.taps.erase(held);
    }
    if (objects.empty()) {
        if (held != s.taps.end()) s.notifyHeldTaps();
        return;
    }
    auto description = CATapDescription::stereoMixdownOfProcesses(objects);
    description.setName(name);
    description.setPrivate(true);
    description.setMuteBehavior(CATapMuteBehavior::mutedWhenTapped);
    const AudioObjectID id = s.nextObject++;
    s.taps.emplace(id, State::Tap{id, std::move(description), 0, true});
    s.notifyHeldTaps();
}

// ---- HAL-shaped operations --------------------------------------------------------

bool World::hasProperty(ClientID client, AudioObjectID object, const AudioObjectPropertyAddress& a)
{
    std::lock_guard lock(state_->mutex);
    PropertyValue value;
    static const std::string noUID;
    const OSStatus status = state_->read(client, object, a, &noUID, value);
    if (status == kAudioHardwareNoError) return true;
    return status == kAudioHardwareIllegalOperationError; // write-only properties exist
}

OSStatus World::isPropertySettable(ClientID client, AudioObjectID object, const AudioObjectPropertyAddress& a,
    bool& settable)
{
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    PropertyValue value;
    static const std::string noUID;
    const OSStatus status = s.read(client, object, a, &noUID, value);
    if (status != kAudioHardwareNoError && status != kAudioHardwareIllegalOperationError) return status;
    const auto sel = a.mSelector;
    if (object == kAudioObjectSystemObject) {
        settable = sel == kAudioHardwarePropertyDefaultOutputDevice || sel == kAudioHardwarePropertyDefaultInputDevice
            || sel == kAudioHardwarePropertyDefaultSystemOutputDevice;
        return kAudioHardwareNoError;
    }
    if (s.devices.count(object) == 0) {
        settable = false;
        return kAudioHardwareNoError;
    }
    settable = sel == kAudioDevicePropertyNominalSampleRate || sel == kAudioDevicePropertyBufferFrameSize
        || sel == kAudioDevicePropertyIOProcStreamUsage || sel == kAudioDevicePropertyVolumeScalar
        || sel == kAudioDevicePropertyMute || sel == kAudioHardwareServiceDeviceProperty_VirtualMainVolume;
    return kAudioHardwareNoError;
}

OSStatus World::getProperty(ClientID client, AudioObjectID object, const AudioObjectPropertyAddress& a,
    const std::string* qualifier, PropertyValue& value)
{
    double delay = 0;
    {
        std::lock_guard lock(state_->mutex);
        auto& f = state_->faults;
        if (f.slowReadSeconds > 0 && f.slowReadsRemaining != 0) {
            delay = f.slowReadSeconds;
            if (f.slowReadsRemaining > 0) --f.slowReadsRemaining;
        }
    }
    if (delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    std::lock_guard lock(state_->mutex);
    return state_->read(client, object, a, qualifier, value);
}

OSStatus World::setProperty(ClientID client, AudioObjectID object, const AudioObjectPropertyAddress& a,
    const PropertyValue& value)
{
    std::lock_guard lock(state_->mutex);
    return state_->write(client, object, a, value);
}

OSStatus World::addListener(ClientID client, std::uint64_t key, AudioObjectID object,
    const AudioObjectPropertyAddress& a)
{
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    const bool known = object == kAudioObjectSystemObject || s.processes.count(object) != 0
        || (s.devices.count(object) != 0 && State::visible(client, s.devices.at(object)))
        || (s.taps.count(object) != 0 && State::visible(client, s.taps.at(object)));
    if (!known) return kAudioHardwareBadObjectError;
    s.listeners.push_back({client, key, object, a});
    return kAudioHardwareNoError;
}

void World::removeListener(ClientID client, std::uint64_t key)
{
    std::lock_guard lock(state_->mutex);
    std::erase_if(state_->listeners, [&](const State::Listener& l) { return l.client == client && l.key == key; });
}

OSStatus World::createProcessTap(ClientID client, const CATapDescription& description, AudioObjectID& tap)
{
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    tap = 0;
    if (s.refused(WorldFaults::Operation::createTap)) return kAudioHardwareIllegalOperationError;
    if (s.capturePermission == CapturePermission::denied) return kAudioHardwareIllegalOperationError;
    if (!description.isMixdown()) {
        if (s.refused(WorldFaults::Operation::createDeviceStreamTap)) return kAudioHardwareIllegalOperationError;
        if (s.deviceByUID(description.deviceUID()) == nullptr) return kAudioHardwareBadDeviceError;
    }
    if (!description.isExclusive()) {
        for (AudioObjectID p : description.processes())
            if (s.processes.count(p) == 0) return kAudioHardwareBadObjectError;
    }
    if (s.tapByUUID(description.uuid()) != nullptr) return kAudioHardwareIllegalOperationError;
    const AudioObjectID id = s.nextObject++;
    s.taps.emplace(id, State::Tap{id, description, client});
    tap = id;
    return kAudioHardwareNoError;
}

OSStatus World::destroyProcessTap(ClientID client, AudioObjectID tap)
{
    std::lock_guard lock(state_->mutex);
    auto it = state_->taps.find(tap);
    if (it == state_->taps.end() || !State::visible(client, it->second)) return kAudioHardwareBadObjectError;
    state_->taps.erase(it);
    return kAudioHardwareNoError;
}

OSStatus World::createAggregateDevice(ClientID client, const AggregateDeviceDescription& description,
    AudioObjectID& device)
{
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    device = 0;
    if (s.refused(WorldFaults::Operation::createAggregate)) return kAudioHardwareIllegalOperationError;
    if (description.uid.empty() || s.deviceByUID(description.uid) != nullptr) return kAudioHardwareIllegalOperationError;
    const AudioObjectID id = s.nextObject++;
    State::Device d;
    d.id = id;
    d.aggregate = true;
    d.description = description;
    d.owner = client;
    d.spec.uid = description.uid;
    d.spec.name = description.name;
    d.spec.transport = kAudioDeviceTransportTypeAggregate;
    d.spec.volumeControl = VolumeControl::none;
    d.spec.hasMute = false;
    d.bufferFrames = bufferFrames_;
    s.notifyDeviceList(&s.insertDevice(std::move(d)));
    device = id;
    return kAudioHardwareNoError;
}

OSStatus World::destroyAggregateDevice(ClientID client, AudioObjectID device)
{
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    auto it = s.devices.find(device);
    if (it == s.devices.end() || !it->second.aggregate || !State::visible(client, it->second))
        return kAudioHardwareBadObjectError;
    s.removeDeviceObject(device);
    return kAudioHardwareNoError;
}

OSStatus World::createIOProc(ClientID client, AudioObjectID device, AudioDeviceIOProcID& procID)
{
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    procID = {};
    auto it = s.devices.find(device);
    if (it == s.devices.end() || !State::visible(client, it->second)) return kAudioHardwareBadObjectError;
    if (s.refused(WorldFaults::Operation::createIOProc)) return kAudioHardwareIllegalOperationError;
    const AudioDeviceIOProcID id{s.nextProc++};
    s.ioProcs[id.value] = State::IOProc{id, device, client, false, {}};
    procID = id;
    return kAudioHardwareNoError;
}

OSStatus World::destroyIOProc(ClientID client, AudioObjectID device, AudioDeviceIOProcID procID)
{
    std::lock_guard lock(state_->mutex);
    auto it = state_->ioProcs.find(procID.value);
    if (it == state_->ioProcs.end() || it->second.owner != client || it->second.device != device)
        return kAudioHardwareBadObjectError;
    state_->ioProcs.erase(it);
    return kAudioHardwareNoError;
}

OSStatus World::startIOProc(ClientID client, AudioObjectID device, AudioDeviceIOProcID procID)
{
    std::lock_guard lock(state_->mutex);
    auto it = state_->ioProcs.find(procID.value);
    if (it == state_->ioProcs.end() || it->second.owner != client || it->second.device != device)
        return kAudioHardwareBadObjectError;
    if (state_->refused(WorldFaults::Operation::startDevice)) return kAudioHardwareIllegalOperationError;
    it->second.running = true;
    // Running a tap for the first time is what asks the user.
    auto& s = *state_;
    if (s.capturePermission == CapturePermission::notDetermined && s.capturePromptAnswer) {
        auto d = s.devices.find(device);
        if (d != s.devices.end() && d->second.aggregate && !d->second.description.taps.empty())
            s.capturePermission = *s.capturePromptAnswer;
    }
    return kAudioHardwareNoError;
}

OSStatus World::stopIOProc(ClientID client, AudioObjectID device, AudioDeviceIOProcID procID)
{
    std::lock_guard lock(state_->mutex);
    auto it = state_->ioProcs.find(procID.value);
    if (it == state_->ioProcs.end() || it->second.owner != client || it->second.device != device)
        return kAudioHardwareBadObjectError;
    it->second.running = false;
    return kAudioHardwareNoError;
}

std::uint64_t World::hostTime() const
{
    std::lock_guard lock(state_->mutex);
    return state_->hostTime();
}

// ---- workspace ------------------------------------------------------------------

std::vector<RunningApplication> World::runningApplications() const
{
    std::lock_guard lock(state_->mutex);
    std::vector<RunningApplication> out;
    for (const auto& [pid, a] : state_->applications) out.push_back(a.app);
    return out;
}

std::optional<RunningApplication> World::frontmostApplication() const
{
    std::lock_guard lock(state_->mutex);
    auto it = state_->applications.find(state_->frontmost);
    if (it == state_->applications.end()) return std::nullopt;
    return it->second.app;
}

std::vector<WindowInfo> World::windowList() const
{
    std::lock_guard lock(state_->mutex);
    std::vector<const State::Application*> apps;
    for (const auto& [pid, a] : state_->applications)
        if (a.app.activationPolicy == ApplicationActivationPolicy::regular) apps.push_back(&a);
    std::stable_sort(apps.begin(), apps.end(),
        [](const State::Application* a, const State::Application* b) { return a->activationOrder > b->activationOrder; });
    std::vector<WindowInfo> out;
    for (const auto* a : apps) out.push_back({0, a->app.processIdentifier});
    return out;
}

std::int32_t World::responsiblePID(std::int32_t pid) const
{
    std::lock_guard lock(state_->mutex);
    for (const auto& [id, p] : state_->processes)
        if (p.spec.pid == pid) return p.spec.responsiblePID.value_or(pid);
    if (state_->applications.count(pid) != 0) return pid;
    return -1;
}

void World::addWorkspaceObserver(ClientID client, std::uint64_t key, WorkspaceNotification name)
{
    std::lock_guard lock(state_->mutex);
    state_->observers.push_back({client, key, name});
}

void World::removeWorkspaceObserver(ClientID client, std::uint64_t key)
{
    std::lock_guard lock(state_->mutex);
    std::erase_if(state_->observers, [&](const State::Observer& o) { return o.client == client && o.key == key; });
}

// ---- world commands -----------------------------------------------------------------

AudioObjectID World::addDevice(const DeviceSpec& spec)
{
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    if (spec.uid.empty()) throw WorldError("a device needs a UID");
    if (s.deviceByUID(spec.uid) != nullptr) throw WorldError("a device with UID " + spec.uid + " already exists");
    if (spec.outputChannels > 64 || spec.inputChannels > 64) throw WorldError("a device has at most 64 channels");
    if (!(spec.nominalSampleRate >= 8000 && spec.nominalSampleRate <= 384000))
        throw WorldError("sample rate must be from 8000 to 384000");
    const AudioObjectID id = s.nextObject++;
    State::Device d;
    d.id = id;
    d.spec = spec;
    if (d.spec.name.empty()) d.spec.name = spec.uid;
    d.elementVolume.fill(std::fmin(std::fmax(spec.volume, 0.0f), 1.0f));
    d.virtualVolume = d.elementVolume[0];
    d.muted = spec.hasMute && spec.muted;
    d.bufferFrames = spec.bufferFrameSize;
    s.insertDevice(std::move(d));
    s.notifyDeviceList();
    if (s.defaultOutput == 0 && spec.outputChannels > 0)
        s.setDefault(s.defaultOutput, id, kAudioHardwarePropertyDefaultOutputDevice);
    if (s.systemOutput == 0 && spec.outputChannels > 0)
        s.setDefault(s.systemOutput, id, kAudioHardwarePropertyDefaultSystemOutputDevice);
    if (s.defaultInput == 0 && spec.inputChannels > 0)
        s.setDefault(s.defaultInput, id, kAudioHardwarePropertyDefaultInputDevice);
    return id;
}

void World::removeDevice(const std::string& uid)
{
    std::lock_guard lock(state_->mutex);
    state_->removeDeviceObject(state_->requireDevice(uid).id);
}

AudioObjectID World::replaceDevice(const std::string& uid)
{
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    State::Device& old = s.requireDevice(uid);
    const AudioObjectID oldID = old.id;
    const AudioObjectID id = s.nextObject++;
    State::Device d;
    d.id = id;
    d.spec = old.spec;
    d.elementVolume = old.elementVolume;
    d.virtualVolume = old.virtualVolume;
    d.muted = old.muted;
    d.bufferFrames = old.bufferFrames;
    if (old.recording && old.recording->file != nullptr) sf_close(old.recording->file);
    s.eraseDevice(oldID);
    s.insertDevice(std::move(d));
    s.notify(oldID, address(kAudioDevicePropertyDeviceIsAlive));
    if (s.defaultOutput == oldID) s.setDefault(s.defaultOutput, id, kAudioHardwarePropertyDefaultOutputDevice);
    if (s.defaultInput == oldID) s.setDefault(s.defaultInput, id, kAudioHardwarePropertyDefaultInputDevice);
    if (s.systemOutput == oldID) s.setDefault(s.systemOutput, id, kAudioHardwarePropertyDefaultSystemOutputDevice);
    std::erase_if(s.ioProcs, [&](const auto& e) { return e.second.device == oldID; });
    s.notifyDeviceList();
    return id;
}

void World::setDeviceVolume(const std::string& uid, float volume)
{
    if (!(volume >= 0 && volume <= 1)) throw WorldError("volume must be from 0 to 1");
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    State::Device& d = s.requireDevice(uid);
    d.elementVolume.fill(volume);
    d.virtualVolume = volume;
    for (AudioObjectPropertyElement e = 0; e <= 4; ++e)
        if (s.hasVolumeElement(d, e)) s.notify(d.id, address(kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyScopeOutput, e));
    if (d.spec.volumeControl == VolumeControl::virtualMain)
        s.notify(d.id, address(kAudioHardwareServiceDeviceProperty_VirtualMainVolume, kAudioObjectPropertyScopeOutput));
}

void World::setDeviceMute(const std::string& uid, bool muted)
{
    std::lock_guard lock(state_->mutex);
    State::Device& d = state_->requireDevice(uid);
    if (!d.spec.hasMute) throw WorldError("device " + uid + " has no mute control");
    if (d.muted == muted) return;
    d.muted = muted;
    state_->notify(d.id, address(kAudioDevicePropertyMute, kAudioObjectPropertyScopeOutput));
}

void World::setDeviceSampleRate(const std::string& uid, double rate)
{
    if (!(rate >= 8000 && rate <= 384000)) throw WorldError("sample rate must be from 8000 to 384000");
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    State::Device& d = s.requireDevice(uid);
    if (d.spec.nominalSampleRate == rate) return;
    d.spec.nominalSampleRate = rate;
    auto& rates = d.spec.availableSampleRates;
    if (std::find(rates.begin(), rates.end(), rate) == rates.end()) rates.push_back(rate);
    s.notify(d.id, address(kAudioDevicePropertyNominalSampleRate));
    for (const auto& [id, agg] : s.devices)
        if (agg.aggregate && !agg.aggregateRate && agg.description.master == uid)
            s.notify(id, address(kAudioDevicePropertyNominalSampleRate));
}

void World::setDeviceChannels(const std::string& uid, bool input, std::uint32_t channels)
{
    if (channels > 64) throw WorldError("a device has at most 64 channels");
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    State::Device& d = s.requireDevice(uid);
    auto& slot = input ? d.spec.inputChannels : d.spec.outputChannels;
    if (slot == channels) return;
    slot = channels;
    s.notify(d.id, address(kAudioDevicePropertyStreamConfiguration,
                       input ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput));
}

void World::setDeviceAlive(const std::string& uid, bool alive)
{
    std::lock_guard lock(state_->mutex);
    State::Device& d = state_->requireDevice(uid);
    if (d.alive == alive) return;
    d.alive = alive;
    state_->notify(d.id, address(kAudioDevicePropertyDeviceIsAlive));
}

void World::setDefaultDevice(DefaultRole role, const std::string& uid)
{
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    State::Device& d = s.requireDevice(uid);
    switch (role) {
    case DefaultRole::output:
        if (d.spec.outputChannels == 0) throw WorldError(uid + " has no output channels");
        s.setDefault(s.defaultOutput, d.id, kAudioHardwarePropertyDefaultOutputDevice);
        break;
    case DefaultRole::input:
        if (d.spec.inputChannels == 0) throw WorldError(uid + " has no input channels");
        s.setDefault(s.defaultInput, d.id, kAudioHardwarePropertyDefaultInputDevice);
        break;
    case DefaultRole::systemOutput:
        if (d.spec.outputChannels == 0) throw WorldError(uid + " has no output channels");
        s.setDefault(s.systemOutput, d.id, kAudioHardwarePropertyDefaultSystemOutputDevice);
        break;
    }
}

std::int32_t World::addApplication(const ApplicationSpec& spec)
{
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    std::int32_t pid = spec.pid;
    if (pid < 0) throw WorldError("a PID must be positive");
    if (pid == 0) {
        while (s.applications.count(s.nextPID) != 0) ++s.nextPID;
        pid = s.nextPID++;
    }
    if (s.applications.count(pid) != 0) throw WorldError("an application with PID " + std::to_string(pid) + " is already running");
    State::Application a;
    a.app = {pid, spec.bundleID, spec.name.empty() ? spec.bundleID.value_or("") : spec.name, spec.policy};
    s.applications[pid] = a;
    return pid;
}

void World::removeApplication(std::int32_t pid)
{
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    if (s.applications.erase(pid) == 0) throw WorldError("no application with PID " + std::to_string(pid));
    if (s.frontmost == pid) s.frontmost = 0;
    bool removed = false;
    for (auto it = s.processes.begin(); it != s.processes.end();) {
        if (it->second.spec.pid == pid) {
            it = s.processes.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    if (removed) s.notify(kAudioObjectSystemObject, address(kAudioHardwarePropertyProcessObjectList));
}

void World::activateApplication(std::int32_t pid)
{
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    auto it = s.applications.find(pid);
    if (it == s.applications.end()) throw WorldError("no application with PID " + std::to_string(pid));
    s.frontmost = pid;
    it->second.activationOrder = ++s.activationCounter;
    s.notifyWorkspace({WorkspaceNotification::didActivateApplication, it->second.app});
}

AudioObjectID World::addProcess(const ProcessSpec& spec)
{
    auto generator = std::make_unique<SignalGenerator>(spec.signal); // may read a file: outside the lock
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    ProcessSpec p = spec;
    auto pidTaken = [&](std::int32_t pid) {
        return std::any_of(s.processes.begin(), s.processes.end(), [&](const auto& e) { return e.second.spec.pid == pid; });
    };
    if (p.pid < 0) throw WorldError("a PID must be positive");
    if (p.pid == 0 && p.bundleID) {
        for (const auto& [pid, a] : s.applications)
            if (a.app.bundleIdentifier == p.bundleID && !pidTaken(pid)) p.pid = pid;
    }
    if (p.pid == 0) {
        while (s.applications.count(s.nextPID) != 0 || pidTaken(s.nextPID)) ++s.nextPID;
        p.pid = s.nextPID++;
    }
    if (pidTaken(p.pid)) throw WorldError("an audio process with PID " + std::to_string(p.pid) + " already exists");
    const AudioObjectID id = s.nextObject++;
    State::Process proc;
    proc.id = id;
    proc.spec = std::move(p);
    proc.generator = std::move(generator);
    s.processes.emplace(id, std::move(proc));
    s.notify(kAudioObjectSystemObject, address(kAudioHardwarePropertyProcessObjectList));
    return id;
}

void World::removeProcess(AudioObjectID process)
{
    std::lock_guard lock(state_->mutex);
    state_->requireProcess(process);
    state_->processes.erase(process);
    state_->notify(kAudioObjectSystemObject, address(kAudioHardwarePropertyProcessObjectList));
}

void World::setProcessRunningOutput(AudioObjectID process, bool running)
{
    std::lock_guard lock(state_->mutex);
    auto& p = state_->requireProcess(process);
    if (p.spec.runningOutput == running) return;
    p.spec.runningOutput = running;
    state_->notify(process, address(kAudioProcessPropertyIsRunningOutput));
}

void World::setProcessRunningInput(AudioObjectID process, bool running)
{
    std::lock_guard lock(state_->mutex);
    auto& p = state_->requireProcess(process);
    if (p.spec.runningInput == running) return;
    p.spec.runningInput = running;
    state_->notify(process, address(kAudioProcessPropertyIsRunningInput));
}

void World::setProcessSignal(AudioObjectID process, const ProcessSignal& signal)
{
    auto generator = std::make_unique<SignalGenerator>(signal);
    std::lock_guard lock(state_->mutex);
    auto& p = state_->requireProcess(process);
    p.spec.signal = signal;
    p.generator = std::move(generator);
}

void World::setProcessDevices(AudioObjectID process, const std::vector<std::string>& deviceUIDs)
{
    std::lock_guard lock(state_->mutex);
    auto& p = state_->requireProcess(process);
    if (p.spec.deviceUIDs == deviceUIDs) return;
    p.spec.deviceUIDs = deviceUIDs;
    state_->notify(process, address(kAudioProcessPropertyDevices, kAudioObjectPropertyScopeOutput));
}

void World::setProcessPIDUnreadable(AudioObjectID process, bool unreadable)
{
    std::lock_guard lock(state_->mutex);
    state_->requireProcess(process).pidUnreadable = unreadable;
}

void World::sleep()
{
    std::lock_guard lock(state_->mutex);
    if (state_->asleep) return;
    state_->asleep = true;
    state_->notifyWorkspace({WorkspaceNotification::willSleep, std::nullopt});
}

void World::wake()
{
    std::lock_guard lock(state_->mutex);
    if (!state_->asleep) return;
    state_->asleep = false;
    state_->notifyWorkspace({WorkspaceNotification::didWake, std::nullopt});
}

bool World::isAsleep() const
{
    std::lock_guard lock(state_->mutex);
    return state_->asleep;
}

const char* capturePermissionName(CapturePermission permission)
{
    switch (permission) {
    case CapturePermission::notDetermined: return "notDetermined";
    case CapturePermission::denied: return "denied";
    case CapturePermission::granted: return "granted";
    }
    return "granted";
}

std::optional<CapturePermission> capturePermissionFromName(const std::string& name)
{
    for (auto p : {CapturePermission::notDetermined, CapturePermission::denied, CapturePermission::granted})
        if (name == capturePermissionName(p)) return p;
    return std::nullopt;
}

void World::setCapturePermission(CapturePermission permission, std::optional<CapturePermission> promptAnswer)
{
    std::lock_guard lock(state_->mutex);
    state_->capturePermission = permission;
    state_->capturePromptAnswer = promptAnswer;
}

CapturePermission World::capturePermission() const
{
    std::lock_guard lock(state_->mutex);
    return state_->capturePermission;
}

void World::setFaults(const WorldFaults& faults)
{
    if (!(faults.defaultOutputDelay >= 0 && faults.defaultOutputDelay <= 3600) || !(faults.slowReadSeconds >= 0 && faults.slowReadSeconds <= 60))
        throw WorldError("fault delays must be from 0 to 3600 s (slow reads at most 60 s)");
    std::lock_guard lock(state_->mutex);
    state_->faults = faults;
}

WorldFaults World::faults() const
{
    std::lock_guard lock(state_->mutex);
    return state_->faults;
}
AudioObjectID World::deviceID(const std::string& uid) const
{
    std::lock_guard lock(state_->mutex);
    const State::Device* d = state_->deviceByUID(uid);
    return d == nullptr ? 0 : d->id;
}

nlohmann::json World::describe() const
{
    std::lock_guard lock(state_->mutex);
    const auto& s = *state_;
    json::Json out = json::Json::object();
    json::Json devices = json::Json::array();
    for (const auto& [id, d] : s.devices) {
        json::Json e = d.spec.toJSON();
        e["id"] = id;
        e["alive"] = d.alive;
        e["muted"] = d.muted;
        e["volume"] = json::encode(d.spec.volumeControl == VolumeControl::virtualMain ? d.virtualVolume : d.elementVolume[0]);
        e["bufferFrameSize"] = d.bufferFrames;
        if (d.aggregate) {
            e["aggregate"] = d.description.toDictionary();
            e["owner"] = d.owner;
            e["sampleRate"] = json::encode(s.deviceRate(d));
        }
        devices.push_back(e);
    }
    out["devices"] = devices;
    json::Json processes = json::Json::array();
    for (const auto& [id, p] : s.processes) {
        json::Json e = json::Json::object();
        e["id"] = id;
        e["pid"] = p.spec.pid;
        json::putOptional(e, "bundleID", p.spec.bundleID);
        json::putOptional(e, "responsiblePID", p.spec.responsiblePID);
        e["devices"] = json::encodeArrayOf(p.spec.deviceUIDs);
        e["signal"] = p.spec.signal.toJSON();
        e["runningOutput"] = p.spec.runningOutput;
        e["runningInput"] = p.spec.runningInput;
        e["pidUnreadable"] = p.pidUnreadable;
        processes.push_back(e);
    }
    out["processes"] = processes;
    json::Json apps = json::Json::array();
    for (const auto& [pid, a] : s.applications) {
        json::Json e = json::Json::object();
        e["pid"] = pid;
        json::putOptional(e, "bundleID", a.app.bundleIdentifier);
        e["name"] = a.app.localizedName;
        for (const auto& n : policyNames)
            if (n.policy == a.app.activationPolicy) e["policy"] = n.name;
        e["frontmost"] = pid == s.frontmost;
        apps.push_back(e);
    }
    out["applications"] = apps;
    json::Json taps = json::Json::array();
    for (const auto& [id, t] : s.taps) {
        json::Json e = t.description.toJSON();
        e["id"] = id;
        e["owner"] = t.owner;
        e["held"] = t.held;
        taps.push_back(e);
    }
    out["taps"] = taps;
    json::Json procs = json::Json::array();
    for (const auto& [id, p] : s.ioProcs)
        procs.push_back({{"id", id}, {"device", p.device}, {"owner", p.owner}, {"running", p.running}});
    out["ioProcs"] = procs;
    out["defaultOutput"] = s.defaultOutput;
    out["defaultInput"] = s.defaultInput;
    out["systemOutput"] = s.systemOutput;
    out["asleep"] = s.asleep;
    out["clients"] = s.clients.size();
    out["statistics"] = {{"cycles", s.statistics.cycles}, {"ioCycles", s.statistics.ioCycles},
        {"missedDeadlines", s.statistics.missedDeadlines}};
    return out;
}

} // namespace platform::audio
