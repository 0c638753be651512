#include "Simulated/AudioHost/World.hpp"

#include "Simulated/AudioHost/WorldState.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

namespace platform::audio {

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
            const bool granted = tapObjects.capturePermission() == CapturePermission::granted;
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
            pendingDefaults.push_back({clock.now() + faults.defaultOutputDelay, target});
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

// ---- property operations of one client ------------------------------------------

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

} // namespace platform::audio

