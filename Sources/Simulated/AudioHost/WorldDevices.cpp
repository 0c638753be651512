#include "Simulated/AudioHost/World.hpp"

#include "Simulated/AudioHost/WorldState.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cmath>

namespace platform::audio {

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

AudioObjectID World::deviceID(const std::string& uid) const
{
    std::lock_guard lock(state_->mutex);
    const State::Device* d = state_->deviceByUID(uid);
    return d == nullptr ? 0 : d->id;
}

} // namespace platform::audio

