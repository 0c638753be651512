#include "Simulated/AudioHost/WorldDevices.hpp"

#include "Simulated/AudioHost/WorldError.hpp"

#include <algorithm>
#include <cmath>

namespace platform::audio {

// ---- world commands --------------------------------------------------------------

AudioObjectID WorldDevices::add(const DeviceSpec& spec)
{
    if (spec.uid.empty()) throw WorldError("a device needs a UID");
    if (byUID(spec.uid) != nullptr) throw WorldError("a device with UID " + spec.uid + " already exists");
    if (spec.outputChannels > 64 || spec.inputChannels > 64) throw WorldError("a device has at most 64 channels");
    if (!(spec.nominalSampleRate >= 8000 && spec.nominalSampleRate <= 384000))
        throw WorldError("sample rate must be from 8000 to 384000");
    const AudioObjectID id = port_.newObjectID();
    Device d;
    d.id = id;
    d.spec = spec;
    if (d.spec.name.empty()) d.spec.name = spec.uid;
    d.elementVolume.fill(std::fmin(std::fmax(spec.volume, 0.0f), 1.0f));
    d.virtualVolume = d.elementVolume[0];
    d.muted = spec.hasMute && spec.muted;
    d.bufferFrames = spec.bufferFrameSize;
    insert(std::move(d));
    port_.deviceListChanged(std::nullopt);
    if (defaultOutput_ == 0 && spec.outputChannels > 0)
        setDefault(defaultOutput_, id, kAudioHardwarePropertyDefaultOutputDevice);
    if (systemOutput_ == 0 && spec.outputChannels > 0)
        setDefault(systemOutput_, id, kAudioHardwarePropertyDefaultSystemOutputDevice);
    if (defaultInput_ == 0 && spec.inputChannels > 0)
        setDefault(defaultInput_, id, kAudioHardwarePropertyDefaultInputDevice);
    return id;
}

void WorldDevices::remove(const std::string& uid)
{
    removeObject(require(uid).id);
}

AudioObjectID WorldDevices::replace(const std::string& uid)
{
    Device& old = require(uid);
    const AudioObjectID oldID = old.id;
    const AudioObjectID id = port_.newObjectID();
    Device d;
    d.id = id;
    d.spec = old.spec;
    d.elementVolume = old.elementVolume;
    d.virtualVolume = old.virtualVolume;
    d.muted = old.muted;
    d.bufferFrames = old.bufferFrames;
    erase(oldID);
    insert(std::move(d));
    port_.propertyChanged(oldID, address(kAudioDevicePropertyDeviceIsAlive));
    if (defaultOutput_ == oldID) setDefault(defaultOutput_, id, kAudioHardwarePropertyDefaultOutputDevice);
    if (defaultInput_ == oldID) setDefault(defaultInput_, id, kAudioHardwarePropertyDefaultInputDevice);
    if (systemOutput_ == oldID) setDefault(systemOutput_, id, kAudioHardwarePropertyDefaultSystemOutputDevice);
    port_.deviceGone(oldID);
    port_.deviceListChanged(std::nullopt);
    return id;
}

void WorldDevices::setVolume(const std::string& uid, float volume)
{
    if (!(volume >= 0 && volume <= 1)) throw WorldError("volume must be from 0 to 1");
    Device& d = require(uid);
    d.elementVolume.fill(volume);
    d.virtualVolume = volume;
    for (AudioObjectPropertyElement e = 0; e <= 4; ++e)
        if (hasVolumeElement(d, e))
            port_.propertyChanged(d.id, address(kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyScopeOutput, e));
    if (d.spec.volumeControl == VolumeControl::virtualMain)
        port_.propertyChanged(d.id, address(kAudioHardwareServiceDeviceProperty_VirtualMainVolume, kAudioObjectPropertyScopeOutput));
}

void WorldDevices::setMute(const std::string& uid, bool muted)
{
    Device& d = require(uid);
    if (!d.spec.hasMute) throw WorldError("device " + uid + " has no mute control");
    if (d.muted == muted) return;
    d.muted = muted;
    port_.propertyChanged(d.id, address(kAudioDevicePropertyMute, kAudioObjectPropertyScopeOutput));
}

void WorldDevices::setSampleRate(const std::string& uid, double rate)
{
    if (!(rate >= 8000 && rate <= 384000)) throw WorldError("sample rate must be from 8000 to 384000");
    Device& d = require(uid);
    if (d.spec.nominalSampleRate == rate) return;
    d.spec.nominalSampleRate = rate;
    auto& rates = d.spec.availableSampleRates;
    if (std::find(rates.begin(), rates.end(), rate) == rates.end()) rates.push_back(rate);
    port_.propertyChanged(d.id, address(kAudioDevicePropertyNominalSampleRate));
    for (const auto& [id, agg] : devices_)
        if (agg.aggregate && !agg.aggregateRate && agg.description.master == uid)
            port_.propertyChanged(id, address(kAudioDevicePropertyNominalSampleRate));
}

void WorldDevices::setChannels(const std::string& uid, bool input, std::uint32_t channels)
{
    if (channels > 64) throw WorldError("a device has at most 64 channels");
    Device& d = require(uid);
    auto& slot = input ? d.spec.inputChannels : d.spec.outputChannels;
    if (slot == channels) return;
    slot = channels;
    port_.propertyChanged(d.id, address(kAudioDevicePropertyStreamConfiguration,
                                    input ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput));
}

void WorldDevices::setAlive(const std::string& uid, bool alive)
{
    Device& d = require(uid);
    if (d.alive == alive) return;
    d.alive = alive;
    port_.propertyChanged(d.id, address(kAudioDevicePropertyDeviceIsAlive));
}

void WorldDevices::setDefault(DefaultRole role, const std::string& uid)
{
    Device& d = require(uid);
    switch (role) {
    case DefaultRole::output:
        if (d.spec.outputChannels == 0) throw WorldError(uid + " has no output channels");
        break;
    case DefaultRole::input:
        if (d.spec.inputChannels == 0) throw WorldError(uid + " has no input channels");
        break;
    case DefaultRole::systemOutput:
        if (d.spec.outputChannels == 0) throw WorldError(uid + " has no output channels");
        break;
    }
    chooseDefault(role, d.id);
}

// ---- aggregate devices of clients ----------------------------------------------------

OSStatus WorldDevices::createAggregate(ClientID client, const AggregateDeviceDescription& description,
    std::uint32_t bufferFrames, AudioObjectID& device)
{
    device = 0;
    if (port_.refused(WorldFaults::Operation::createAggregate)) return kAudioHardwareIllegalOperationError;
    if (description.uid.empty() || byUID(description.uid) != nullptr) return kAudioHardwareIllegalOperationError;
    const AudioObjectID id = port_.newObjectID();
    Device d;
    d.id = id;
    d.aggregate = true;
    d.description = description;
    d.owner = client;
    d.spec.uid = description.uid;
    d.spec.name = description.name;
    d.spec.transport = kAudioDeviceTransportTypeAggregate;
    d.spec.volumeControl = VolumeControl::none;
    d.spec.hasMute = false;
    d.bufferFrames = bufferFrames;
    const Device& made = insert(std::move(d));
    port_.deviceListChanged(made.description.isPrivate ? std::optional<ClientID>(client) : std::nullopt);
    device = id;
    return kAudioHardwareNoError;
}

OSStatus WorldDevices::destroyAggregate(ClientID client, AudioObjectID device)
{
    const Device* d = find(device);
    if (d == nullptr || !d->aggregate || !visible(client, *d)) return kAudioHardwareBadObjectError;
    removeObject(device);
    return kAudioHardwareNoError;
}

void WorldDevices::removePrivateAggregatesOf(ClientID client)
{
    std::vector<AudioObjectID> gone;
    for (const auto& [id, d] : devices_)
        if (d.aggregate && d.owner == client && d.description.isPrivate) gone.push_back(id);
    for (AudioObjectID id : gone) removeObject(id);
}

void WorldDevices::removeObject(AudioObjectID id)
{
    const Device* d = find(id);
    if (d == nullptr) return;
    // Who still hears of the list once it is gone: a private aggregate's
    // list changes for its owner alone.
    const std::optional<ClientID> onlyClient =
        d->aggregate && d->description.isPrivate ? std::optional<ClientID>(d->owner) : std::nullopt;
    erase(id);
    port_.deviceGone(id);
    port_.propertyChanged(id, address(kAudioDevicePropertyDeviceIsAlive));
    if (defaultOutput_ == id) setDefault(defaultOutput_, firstDeviceWith(false, id), kAudioHardwarePropertyDefaultOutputDevice);
    if (defaultInput_ == id) setDefault(defaultInput_, firstDeviceWith(true, id), kAudioHardwarePropertyDefaultInputDevice);
    if (systemOutput_ == id)
        setDefault(systemOutput_, defaultOutput_ != 0 ? defaultOutput_ : firstDeviceWith(false, id),
            kAudioHardwarePropertyDefaultSystemOutputDevice);
    port_.deviceListChanged(onlyClient);
}

// ---- default devices ------------------------------------------------------------------

void WorldDevices::chooseDefault(DefaultRole role, AudioObjectID device)
{
    switch (role) {
    case DefaultRole::output: setDefault(defaultOutput_, device, kAudioHardwarePropertyDefaultOutputDevice); return;
    case DefaultRole::input: setDefault(defaultInput_, device, kAudioHardwarePropertyDefaultInputDevice); return;
    case DefaultRole::systemOutput:
        setDefault(systemOutput_, device, kAudioHardwarePropertyDefaultSystemOutputDevice);
        return;
    }
}

void WorldDevices::chooseDefaultOutputAt(double at, AudioObjectID device)
{
    pendingDefaults_.push_back({at, device});
}

void WorldDevices::applyPendingDefaults(double now)
{
    for (auto it = pendingDefaults_.begin(); it != pendingDefaults_.end();) {
        if (it->at <= now) {
            if (devices_.count(it->device) != 0)
                setDefault(defaultOutput_, it->device, kAudioHardwarePropertyDefaultOutputDevice);
            it = pendingDefaults_.erase(it);
        } else {
            ++it;
        }
    }
}

void WorldDevices::setDefault(AudioObjectID& slot, AudioObjectID value, AudioObjectPropertySelector selector)
{
    if (slot == value) return;
    slot = value;
    port_.propertyChanged(kAudioObjectSystemObject, address(selector));
    if (selector == kAudioHardwarePropertyDefaultOutputDevice) port_.defaultOutputChanged();
}

AudioObjectID WorldDevices::firstDeviceWith(bool input, AudioObjectID except) const
{
    for (const auto& [id, d] : devices_) {
        if (id == except || d.aggregate) continue;
        if ((input ? d.spec.inputChannels : d.spec.outputChannels) > 0) return id;
    }
    return 0;
}

// ---- lookups ------------------------------------------------------------------------

const WorldDevices::Device* WorldDevices::find(AudioObjectID id) const
{
    auto it = devices_.find(id);
    return it == devices_.end() ? nullptr : &it->second;
}

WorldDevices::Device* WorldDevices::find(AudioObjectID id)
{
    return const_cast<Device*>(std::as_const(*this).find(id));
}

const WorldDevices::Device* WorldDevices::byUID(const std::string& uid) const
{
    const auto named = idsByUID_.find(uid);
    return named == idsByUID_.end() ? nullptr : find(named->second);
}

WorldDevices::Device* WorldDevices::byUID(const std::string& uid)
{
    return const_cast<Device*>(std::as_const(*this).byUID(uid));
}

const WorldDevices::Device& WorldDevices::require(const std::string& uid) const
{
    const Device* d = byUID(uid);
    if (d == nullptr || d->aggregate) throw WorldError("no device with UID " + uid);
    return *d;
}

WorldDevices::Device& WorldDevices::require(const std::string& uid)
{
    return const_cast<Device&>(std::as_const(*this).require(uid));
}

WorldDevices::Device& WorldDevices::insert(Device&& d)
{
    idsByUID_[d.spec.uid] = d.id;
    return devices_.insert_or_assign(d.id, std::move(d)).first->second;
}

void WorldDevices::erase(AudioObjectID id)
{
    std::erase_if(idsByUID_, [id](const auto& named) { return named.second == id; });
    devices_.erase(id);
}

// ---- topology -----------------------------------------------------------------------

void WorldDevices::outputLayout(AudioObjectID id, Layout& out, int depth) const
{
    auto it = devices_.find(id);
    if (it == devices_.end() || depth > 4) return;
    const Device& d = it->second;
    if (!d.aggregate) {
        if (d.spec.outputChannels > 0) out.emplace_back(d.id, d.spec.outputChannels);
        return;
    }
    for (const auto& member : d.description.subdevices)
        if (const Device* s = byUID(member.uid)) outputLayout(s->id, out, depth + 1);
}

std::uint32_t WorldDevices::totalChannels(const Layout& layout)
{
    std::uint32_t n = 0;
    for (const auto& s : layout) n += s.second;
    return n;
}

void WorldDevices::inputLayout(const Device& d, const TapLookup& taps, std::vector<std::uint32_t>& channels,
    std::vector<const CATapDescription*>& streamTaps) const
{
    inputLayout(d, taps, channels, streamTaps, 0);
}

void WorldDevices::inputLayout(const Device& d, const TapLookup& taps, std::vector<std::uint32_t>& channels,
    std::vector<const CATapDescription*>& streamTaps, int depth) const
{
    if (depth > 4) return;
    if (!d.aggregate) {
        if (d.spec.inputChannels > 0) {
            channels.push_back(d.spec.inputChannels);
            streamTaps.push_back(nullptr);
        }
        return;
    }
    for (const auto& member : d.description.subdevices)
        if (const Device* s = byUID(member.uid)) inputLayout(*s, taps, channels, streamTaps, depth + 1);
    if (depth == 0) {
        for (const auto& member : d.description.taps) {
            if (const CATapDescription* t = taps(member.uid)) {
                channels.push_back(tapChannels(*t));
                streamTaps.push_back(t);
            }
        }
    }
}

std::uint32_t WorldDevices::tapChannels(const CATapDescription& tap) const
{
    if (tap.isMixdown()) return 2;
    const Device* d = byUID(tap.deviceUID());
    if (d == nullptr) return 0;
    Layout layout;
    outputLayout(d->id, layout);
    return totalChannels(layout);
}

double WorldDevices::rate(const Device& d) const
{
    if (!d.aggregate) return d.spec.nominalSampleRate;
    if (d.aggregateRate) return *d.aggregateRate;
    const std::string* clock = d.description.master ? &*d.description.master : nullptr;
    if (clock == nullptr && !d.description.subdevices.empty()) clock = &d.description.subdevices.front().uid;
    if (clock != nullptr)
        if (const Device* m = byUID(*clock); m != nullptr && !m->aggregate) return m->spec.nominalSampleRate;
    return 48000;
}

std::vector<AudioObjectID> WorldDevices::devicesOf(const ProcessSpec& process) const
{
    std::vector<AudioObjectID> out;
    if (process.deviceUIDs.empty()) {
        if (defaultOutput_ != 0) out.push_back(defaultOutput_);
        return out;
    }
    for (const auto& uid : process.deviceUIDs)
        if (const Device* d = byUID(uid)) out.push_back(d->id);
    return out;
}

// ---- volume -------------------------------------------------------------------------

bool WorldDevices::hasVolumeElement(const Device& d, AudioObjectPropertyElement e) const
{
    if (d.aggregate) return false;
    const std::uint32_t channels = std::min<std::uint32_t>(d.spec.outputChannels, 4);
    switch (d.spec.volumeControl) {
    case VolumeControl::mainAndChannels: return e == 0 || (e >= 1 && e <= channels);
    case VolumeControl::main: return e == 0;
    case VolumeControl::channels: return e >= 1 && e <= channels;
    case VolumeControl::virtualMain: return false;
    case VolumeControl::none: return false;
    }
    return false;
}

float WorldDevices::channelGain(const Device& d, std::uint32_t channel) const
{
    if (d.muted) return 0;
    const float channelVolume = channel < 4 ? d.elementVolume[channel + 1] : 1.0f;
    switch (d.spec.volumeControl) {
    case VolumeControl::mainAndChannels: return d.elementVolume[0] * channelVolume;
    case VolumeControl::main: return d.elementVolume[0];
    case VolumeControl::channels: return channelVolume;
    case VolumeControl::virtualMain: return d.virtualVolume;
    case VolumeControl::none: return 1;
    }
    return 1;
}

} // namespace platform::audio
