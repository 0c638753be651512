#include "Simulated/AudioHost/WorldProperties.hpp"

#include "Simulated/AudioHost/PropertyHardware.hpp"

#include <algorithm>
#include <cmath>

namespace platform::audio {

// ---- property operations of one client ----------------------------------------------

bool WorldProperties::has(ClientID client, AudioObjectID object, const AudioObjectPropertyAddress& a) const
{
    PropertyValue value;
    static const std::string noUID;
    const OSStatus status = read(client, object, a, &noUID, value);
    if (status == kAudioHardwareNoError) return true;
    return status == kAudioHardwareIllegalOperationError; // write-only properties exist
}

OSStatus WorldProperties::isSettable(ClientID client, AudioObjectID object, const AudioObjectPropertyAddress& a,
    bool& settable) const
{
    PropertyValue value;
    static const std::string noUID;
    const OSStatus status = read(client, object, a, &noUID, value);
    if (status != kAudioHardwareNoError && status != kAudioHardwareIllegalOperationError) return status;
    const auto sel = a.mSelector;
    if (object == kAudioObjectSystemObject) {
        settable = sel == kAudioHardwarePropertyDefaultOutputDevice || sel == kAudioHardwarePropertyDefaultInputDevice
            || sel == kAudioHardwarePropertyDefaultSystemOutputDevice;
        return kAudioHardwareNoError;
    }
    if (port_.devices().find(object) == nullptr) {
        settable = false;
        return kAudioHardwareNoError;
    }
    settable = sel == kAudioDevicePropertyNominalSampleRate || sel == kAudioDevicePropertyBufferFrameSize
        || sel == kAudioDevicePropertyIOProcStreamUsage || sel == kAudioDevicePropertyVolumeScalar
        || sel == kAudioDevicePropertyMute || sel == kAudioHardwareServiceDeviceProperty_VirtualMainVolume;
    return kAudioHardwareNoError;
}

double WorldProperties::takeSlowRead()
{
    auto& f = port_.faults();
    if (!(f.slowReadSeconds > 0 && f.slowReadsRemaining != 0)) return 0;
    if (f.slowReadsRemaining > 0) --f.slowReadsRemaining;
    return f.slowReadSeconds;
}

// ---- property reads --------------------------------------------------------------------

OSStatus WorldProperties::read(ClientID client, AudioObjectID object, const AudioObjectPropertyAddress& a,
    const std::string* qualifier, PropertyValue& value) const
{
    if (object == kAudioObjectSystemObject) return readSystem(client, a, qualifier, value);
    if (const auto* p = port_.processes().find(object)) return readProcess(*p, a, value);
    if (const auto* t = port_.taps().find(object)) {
        if (!WorldTaps::visible(client, *t)) return kAudioHardwareBadObjectError;
        return readTap(*t, a, value);
    }
    const auto* d = port_.devices().find(object);
    if (d == nullptr || !WorldDevices::visible(client, *d)) return kAudioHardwareBadObjectError;
    return readDevice(*d, a, value);
}

OSStatus WorldProperties::readSystem(ClientID client, const AudioObjectPropertyAddress& a,
    const std::string* qualifier, PropertyValue& value) const
{
    const auto sel = a.mSelector;
    const WorldDevices& devices = port_.devices();
    if (sel == kAudioHardwarePropertyProcessObjectList) {
        std::vector<AudioObjectID> ids;
        for (const auto& [id, p] : port_.processes().all()) ids.push_back(id);
        value = ids;
        return kAudioHardwareNoError;
    }
    if (sel == kAudioHardwarePropertyDevices) {
        std::vector<AudioObjectID> ids;
        for (const auto& [id, d] : devices.all())
            if (WorldDevices::visible(client, d)) ids.push_back(id);
        value = ids;
        return kAudioHardwareNoError;
    }
    if (sel == kAudioHardwarePropertyDefaultOutputDevice) return value = devices.defaultOutput(), kAudioHardwareNoError;
    if (sel == kAudioHardwarePropertyDefaultInputDevice) return value = devices.defaultInput(), kAudioHardwareNoError;
    if (sel == kAudioHardwarePropertyDefaultSystemOutputDevice) return value = devices.systemOutput(), kAudioHardwareNoError;
    if (sel == kAudioHardwarePropertyTranslateUIDToDevice) {
        if (qualifier == nullptr) return kAudioHardwareBadPropertySizeError;
        AudioObjectID found = 0;
        for (const auto& [id, d] : devices.all())
            if (d.spec.uid == *qualifier && WorldDevices::visible(client, d)) found = id;
        value = found;
        return kAudioHardwareNoError;
    }
    return kAudioHardwareUnknownPropertyError;
}

OSStatus WorldProperties::readProcess(const WorldProcesses::Process& p, const AudioObjectPropertyAddress& a,
    PropertyValue& value) const
{
    const auto sel = a.mSelector;
    if (sel == kAudioProcessPropertyPID) {
        if (p.pidUnreadable) return kAudioHardwareUnspecifiedError;
        value = p.spec.pid;
        return kAudioHardwareNoError;
    }
    if (sel == kAudioProcessPropertyBundleID) return value = p.spec.bundleID.value_or(""), kAudioHardwareNoError;
    if (sel == kAudioProcessPropertyDevices) return value = port_.devices().devicesOf(p.spec), kAudioHardwareNoError;
    if (sel == kAudioProcessPropertyFollowsDefaultOutput)
        return value = std::uint32_t{p.spec.deviceUIDs.empty() ? 1u : 0u}, kAudioHardwareNoError;
    if (sel == kAudioProcessPropertyIsRunningOutput)
        return value = std::uint32_t{p.spec.runningOutput ? 1u : 0u}, kAudioHardwareNoError;
    if (sel == kAudioProcessPropertyIsRunningInput)
        return value = std::uint32_t{p.spec.runningInput ? 1u : 0u}, kAudioHardwareNoError;
    return kAudioHardwareUnknownPropertyError;
}

OSStatus WorldProperties::readTap(const WorldTaps::Tap& t, const AudioObjectPropertyAddress& a,
    PropertyValue& value) const
{
    const auto sel = a.mSelector;
    if (sel == kAudioTapPropertyUID) return value = t.description.uuid(), kAudioHardwareNoError;
    if (sel == kAudioObjectPropertyName) return value = t.description.name(), kAudioHardwareNoError;
    if (sel == kAudioTapPropertyFormat) {
        const WorldDevices& devices = port_.devices();
        double rate = 48000;
        const auto* source = t.description.isMixdown() ? nullptr : devices.byUID(t.description.deviceUID());
        if (source == nullptr && devices.defaultOutput() != 0) source = devices.find(devices.defaultOutput());
        if (source != nullptr) rate = devices.rate(*source);
        const bool granted = port_.taps().capturePermission() == CapturePermission::granted;
        value = StreamFormat{rate, granted ? devices.tapChannels(t.description) : 0u, 32};
        return kAudioHardwareNoError;
    }
    return kAudioHardwareUnknownPropertyError;
}

OSStatus WorldProperties::readDevice(const WorldDevices::Device& d, const AudioObjectPropertyAddress& a,
    PropertyValue& value) const
{
    const auto sel = a.mSelector;
    const WorldDevices& devices = port_.devices();
    if (sel == kAudioDevicePropertyDeviceUID) return value = d.spec.uid, kAudioHardwareNoError;
    if (sel == kAudioObjectPropertyName) return value = d.spec.name, kAudioHardwareNoError;
    if (sel == kAudioDevicePropertyTransportType) return value = d.spec.transport, kAudioHardwareNoError;
    if (sel == kAudioDevicePropertyDeviceIsAlive) return value = std::uint32_t{d.alive ? 1u : 0u}, kAudioHardwareNoError;
    if (sel == kAudioDevicePropertyNominalSampleRate) return value = devices.rate(d), kAudioHardwareNoError;
    if (sel == kAudioDevicePropertyAvailableNominalSampleRates) {
        std::vector<ValueRange> ranges;
        if (!d.aggregate) {
            for (double r : d.spec.availableSampleRates) ranges.push_back({r, r});
        } else {
            const double r = devices.rate(d);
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
            WorldDevices::Layout layout;
            devices.outputLayout(d.id, layout);
            for (const auto& s : layout) config.bufferChannels.push_back(s.second);
        } else if (a.mScope == kAudioObjectPropertyScopeInput) {
            inputLayout(d, config.bufferChannels);
        } else {
            return kAudioHardwareUnknownPropertyError;
        }
        value = config;
        return kAudioHardwareNoError;
    }
    if (sel == kAudioDevicePropertyRelatedDevices && !d.aggregate) {
        std::vector<AudioObjectID> ids{d.id};
        for (const auto& uid : d.spec.relatedUIDs)
            if (const auto* r = devices.byUID(uid); r != nullptr && r->id != d.id) ids.push_back(r->id);
        value = ids;
        return kAudioHardwareNoError;
    }
    if (sel == kAudioDevicePropertyVolumeScalar) {
        if (a.mScope != kAudioObjectPropertyScopeOutput || a.mElement > 4 || !devices.hasVolumeElement(d, a.mElement))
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

// ---- property writes -------------------------------------------------------------------

OSStatus WorldProperties::write(ClientID client, AudioObjectID object, const AudioObjectPropertyAddress& a,
    const PropertyValue& value)
{
    if (writeRefused(object, a.mSelector)) return kAudioHardwareIllegalOperationError;
    if (object == kAudioObjectSystemObject) return writeDefault(client, a, value);
    if (port_.processes().find(object) != nullptr || port_.taps().find(object) != nullptr)
        return notWritable(client, object, a);
    WorldDevices::Device* d = port_.devices().find(object);
    if (d == nullptr || !WorldDevices::visible(client, *d)) return kAudioHardwareBadObjectError;
    return writeDevice(client, *d, a, value);
}

OSStatus WorldProperties::writeDefault(ClientID client, const AudioObjectPropertyAddress& a, const PropertyValue& value)
{
    const auto sel = a.mSelector;
    const bool output = sel == kAudioHardwarePropertyDefaultOutputDevice;
    const bool input = sel == kAudioHardwarePropertyDefaultInputDevice;
    const bool system = sel == kAudioHardwarePropertyDefaultSystemOutputDevice;
    if (!output && !input && !system) {
        const OSStatus s = notWritable(client, kAudioObjectSystemObject, a);
        return s == kAudioHardwareBadPropertySizeError ? kAudioHardwareIllegalOperationError : s;
    }
    std::uint32_t target = 0;
    if (!detail::extractValue(value, target)) return kAudioHardwareBadPropertySizeError;
    WorldDevices& devices = port_.devices();
    const WorldDevices::Device* d = devices.find(target);
    if (d == nullptr || !WorldDevices::visible(client, *d)) return kAudioHardwareBadObjectError;
    if (input) {
        if (d->aggregate ? false : d->spec.inputChannels == 0) return kAudioHardwareIllegalOperationError;
        devices.chooseDefault(WorldDevices::DefaultRole::input, target);
        return kAudioHardwareNoError;
    }
    WorldDevices::Layout layout;
    devices.outputLayout(target, layout);
    if (WorldDevices::totalChannels(layout) == 0) return kAudioHardwareIllegalOperationError;
    if (system) {
        devices.chooseDefault(WorldDevices::DefaultRole::systemOutput, target);
        return kAudioHardwareNoError;
    }
    const WorldFaults& faults = port_.faults();
    switch (faults.defaultOutputWrite) {
    case WorldFaults::DefaultOutputWrite::normal: devices.chooseDefault(WorldDevices::DefaultRole::output, target); break;
    case WorldFaults::DefaultOutputWrite::late: devices.chooseDefaultOutputAt(port_.now() + faults.defaultOutputDelay, target); break;
    case WorldFaults::DefaultOutputWrite::never: break;
    case WorldFaults::DefaultOutputWrite::settlesOnOther:
        if (const auto* other = devices.byUID(faults.defaultOutputSettleUID))
            devices.chooseDefault(WorldDevices::DefaultRole::output, other->id);
        break;
    }
    return kAudioHardwareNoError;
}

OSStatus WorldProperties::writeDevice(ClientID client, WorldDevices::Device& d, const AudioObjectPropertyAddress& a,
    const PropertyValue& value)
{
    const auto sel = a.mSelector;
    auto asUInt = [&](std::uint32_t& out) { return detail::extractValue(value, out); };
    if (sel == kAudioDevicePropertyNominalSampleRate) {
        const double* rate = std::get_if<double>(&value);
        if (rate == nullptr) return kAudioHardwareBadPropertySizeError;
        if (!std::isfinite(*rate) || *rate <= 0) return kAudioHardwareIllegalOperationError;
        if (d.aggregate) {
            if (std::abs(port_.devices().rate(d) - *rate) > 0.5) {
                d.aggregateRate = *rate;
                notify(d.id, address(sel));
            }
            return kAudioHardwareNoError;
        }
        const auto& rates = d.spec.availableSampleRates;
        if (std::none_of(rates.begin(), rates.end(), [&](double r) { return std::abs(r - *rate) < 0.5; }))
            return kAudioHardwareIllegalOperationError;
        if (d.spec.nominalSampleRate != *rate) {
            d.spec.nominalSampleRate = *rate;
            notify(d.id, address(sel));
        }
        return kAudioHardwareNoError;
    }
    if (sel == kAudioDevicePropertyBufferFrameSize) {
        std::uint32_t frames = 0;
        if (!asUInt(frames)) return kAudioHardwareBadPropertySizeError;
        if (frames < d.spec.bufferFrameSizeRange.minimum || frames > d.spec.bufferFrameSizeRange.maximum)
            return kAudioHardwareIllegalOperationError;
        if (d.bufferFrames != frames) {
            d.bufferFrames = frames;
            notify(d.id, address(sel));
        }
        return kAudioHardwareNoError;
    }
    if (sel == kAudioDevicePropertyIOProcStreamUsage) {
        const auto* usage = std::get_if<IOProcStreamUsage>(&value);
        if (usage == nullptr) return kAudioHardwareBadPropertySizeError;
        if (a.mScope != kAudioObjectPropertyScopeInput) return kAudioHardwareIllegalOperationError;
        std::vector<std::uint32_t> channels;
        inputLayout(d, channels);
        return port_.ioProcs().setInputUsage(client, d.id, *usage, channels.size());
    }
    if (sel == kAudioDevicePropertyVolumeScalar) {
        const float* v = std::get_if<float>(&value);
        if (a.mScope != kAudioObjectPropertyScopeOutput || a.mElement > 4 || !port_.devices().hasVolumeElement(d, a.mElement))
            return kAudioHardwareUnknownPropertyError;
        if (v == nullptr) return kAudioHardwareBadPropertySizeError;
        if (std::isnan(*v)) return kAudioHardwareIllegalOperationError;
        const float clamped = std::fmin(std::fmax(*v, 0.0f), 1.0f);
        if (d.elementVolume[a.mElement] != clamped) {
            d.elementVolume[a.mElement] = clamped;
            notify(d.id, a);
        }
        return kAudioHardwareNoError;
    }
    if (sel == kAudioHardwareServiceDeviceProperty_VirtualMainVolume) {
        const float* v = std::get_if<float>(&value);
        if (d.aggregate || a.mScope != kAudioObjectPropertyScopeOutput || d.spec.volumeControl != VolumeControl::virtualMain)
            return kAudioHardwareUnknownPropertyError;
        if (v == nullptr) return kAudioHardwareBadPropertySizeError;
        if (std::isnan(*v)) return kAudioHardwareIllegalOperationError;
        const float clamped = std::fmin(std::fmax(*v, 0.0f), 1.0f);
        if (d.virtualVolume != clamped) {
            d.virtualVolume = clamped;
            notify(d.id, a);
        }
        return kAudioHardwareNoError;
    }
    if (sel == kAudioDevicePropertyMute) {
        std::uint32_t m = 0;
        if (d.aggregate || a.mScope != kAudioObjectPropertyScopeOutput || !d.spec.hasMute)
            return kAudioHardwareUnknownPropertyError;
        if (!asUInt(m)) return kAudioHardwareBadPropertySizeError;
        if (d.muted != (m != 0)) {
            d.muted = m != 0;
            notify(d.id, a);
        }
        return kAudioHardwareNoError;
    }
    return notWritable(client, d.id, a);
}

OSStatus WorldProperties::notWritable(ClientID client, AudioObjectID object, const AudioObjectPropertyAddress& a) const
{
    PropertyValue ignored;
    const OSStatus s = read(client, object, a, nullptr, ignored);
    return s == kAudioHardwareNoError ? kAudioHardwareIllegalOperationError : s;
}

bool WorldProperties::writeRefused(AudioObjectID object, AudioObjectPropertySelector selector) const
{
    for (const auto& r : port_.faults().refusedWrites) {
        if (r.selector != 0 && r.selector != selector) continue;
        if (!r.deviceUID.empty()) {
            const auto* d = port_.devices().find(object);
            if (d == nullptr || d->spec.uid != r.deviceUID) continue;
        }
        return true;
    }
    return false;
}

void WorldProperties::inputLayout(const WorldDevices::Device& d, std::vector<std::uint32_t>& channels) const
{
    const WorldTaps& taps = port_.taps();
    std::vector<const CATapDescription*> streamTaps;
    port_.devices().inputLayout(
        d,
        [&](const std::string& uuid) {
            const auto* t = taps.byUUID(uuid);
            return t == nullptr ? nullptr : &t->description;
        },
        channels, streamTaps);
}

// ---- listeners -------------------------------------------------------------------------

OSStatus WorldProperties::addListener(ClientID client, std::uint64_t key, AudioObjectID object,
    const AudioObjectPropertyAddress& a)
{
    const auto* d = port_.devices().find(object);
    const auto* t = port_.taps().find(object);
    const bool known = object == kAudioObjectSystemObject || port_.processes().find(object) != nullptr
        || (d != nullptr && WorldDevices::visible(client, *d)) || (t != nullptr && WorldTaps::visible(client, *t));
    if (!known) return kAudioHardwareBadObjectError;
    listeners_.push_back({client, key, object, a});
    return kAudioHardwareNoError;
}

void WorldProperties::removeListener(ClientID client, std::uint64_t key)
{
    std::erase_if(listeners_, [&](const Listener& l) { return l.client == client && l.key == key; });
}

void WorldProperties::forget(ClientID client)
{
    std::erase_if(listeners_, [&](const Listener& l) { return l.client == client; });
}

void WorldProperties::notify(AudioObjectID object, const AudioObjectPropertyAddress& changed)
{
    for (const auto& l : listeners_) {
        if (l.object != object || !addressMatches(l.address, changed)) continue;
        if (!visibleTo(l.client, object)) continue;
        if (const auto sink = port_.sink(l.client)) sink->propertiesChanged(l.key, object, {changed});
    }
}

void WorldProperties::notifyDeviceList(std::optional<ClientID> onlyClient)
{
    const auto changed = address(kAudioHardwarePropertyDevices);
    for (const auto& l : listeners_) {
        if (l.object != kAudioObjectSystemObject || !addressMatches(l.address, changed)) continue;
        if (onlyClient && l.client != *onlyClient) continue;
        if (const auto sink = port_.sink(l.client)) sink->propertiesChanged(l.key, kAudioObjectSystemObject, {changed});
    }
}

bool WorldProperties::visibleTo(ClientID client, AudioObjectID object) const
{
    if (const auto* d = port_.devices().find(object)) return WorldDevices::visible(client, *d);
    if (const auto* t = port_.taps().find(object)) return WorldTaps::visible(client, *t);
    return true;
}

} // namespace platform::audio
