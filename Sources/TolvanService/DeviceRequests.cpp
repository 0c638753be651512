// Requests that act on the audio devices themselves: the system's default
// output, input and alert-sound devices, the output level and mute (through
// the device, or the soft master for an output without hardware volume),
// any device's volume, mute and sample rate, and the device lists.

#include "TolvanService/DeviceRequests.hpp"

#include "TolvanService/HardwareSnapshotCache.hpp"
#include "TolvanService/OutputSelection.hpp"
#include "TolvanService/TolvanDeviceManager.hpp"

#include "TolvanCore/AudioEndpointResolver.hpp"
#include "TolvanCore/DeviceLiveStatus.hpp"
#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/OutputSelectionOrder.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanRequest.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include "Support/Clock.hpp"

#include "Platform/Audio/AudioHardware.hpp"
#include "Platform/Audio/AudioCycle.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace tolvan {

namespace {

std::string noDevice(const std::string& uid) { return "no device with uid " + uid; }

nlohmann::json encodeDevices(const std::vector<DeviceLiveStatus>& devices)
{
    nlohmann::json list = nlohmann::json::array();
    for (const auto& device : devices) list.push_back(device.toJSON());
    return list;
}

} // namespace

TolvanReply DeviceRequests::deviceResult(bool succeeded)
{
    return TolvanReply{succeeded, "", host_.buildStatus(), std::nullopt};
}

TolvanReply DeviceRequests::deviceWritten(bool succeeded, std::uint32_t device, std::optional<bool> muted)
{
    if (succeeded) {
        TolvanDeviceManager& devices = devices_;
        const auto uid = devices.readUID(device);
        const auto volume = muted ? std::nullopt : devices.volume(device);
        if (uid) hardware_.noteDeviceWrite(*uid, volume, muted);
    }
    return deviceResult(succeeded);
}

TolvanReply DeviceRequests::switchOutputNow(const std::string& uid)
{
    TolvanDeviceManager& devices = devices_;
    devices.invalidateDeviceCache();
    const auto listed = devices.liveStatus(devices.bluetoothLookup());
    const auto resolved = AudioEndpointResolver::resolve(uid, listed, AudioEndpointRole::output);
    const auto id = resolved ? devices.deviceID(*resolved) : std::nullopt;
    if (!id || devices.channelCount(*id, false) == 0) return refused("no output device matching " + uid);
    const std::string name = devices.name(*id).value_or(*resolved);

    const bool confirmed = devices.setDefaultOutputVerified(*resolved);
    if (confirmed) {
        host_.handleConfirmedDefaultOutput(*resolved);
        host_.noteSaveFailure(outputs_.promotePreferredOutput(*resolved));
        hardware_.recordDeviceUse(*resolved, host_.now1970());
    }
    hardware_.refreshNow();
    if (confirmed) return host_.done();
    const std::string current = hardware_.snapshot().defaultOutputName();
    return host_.refusedWithStatus("The audio system did not switch to " + name + "; output remains on " + current);
}

TolvanReply DeviceRequests::on(const R::SetOutputDevice& r) { return switchOutputNow(r.uid); }

TolvanReply DeviceRequests::on(const R::SetOutputDeviceOrdered& r)
{
    if (!outputs_.outputSelectionOrder().accept(r.clientID, r.generation))
        return refused("superseded by a newer output selection");
    return switchOutputNow(r.uid);
}

TolvanReply DeviceRequests::on(const R::SetInputDevice& r)
{
    TolvanDeviceManager& devices = devices_;
    const auto id = devices.deviceID(r.uid);
    if (!id) return refused(noDevice(r.uid));
    if (!devices.setDefaultDevice(*id, true)) return host_.refusedWithStatus("device refused or hidden");
    hardware_.noteDefaultInput(r.uid);
    hardware_.recordDeviceUse(r.uid, host_.now1970());
    if (engine_.config()->smart.micFollow) {
        host_.applyChange([&](TolvanConfig& c) { c.smart.preferMic(r.uid); });
        host_.save();
    }
    return host_.done();
}

TolvanReply DeviceRequests::on(const R::SetSoundEffectsDevice& r)
{
    TolvanDeviceManager& devices = devices_;
    std::optional<platform::audio::DeviceID> target;
    std::string usedUID = r.uid;
    if (r.uid.empty()) {
        // Following the output: the alert sounds go where the output is.
        target = devices.defaultDevice(false);
        usedUID = target ? devices.readUID(*target).value_or("") : "";
    } else {
        target = devices.deviceID(r.uid);
        if (!target) return refused(noDevice(r.uid));
    }
    const bool accepted = target && devices.setSystemSoundEffectsDevice(*target);
    host_.applyChange([&](TolvanConfig& c) {
        c.systemRows.soundEffectsDeviceUID = r.uid;
        c.systemRows.soundEffectsFollowsOutput = r.uid.empty();
    });
    if (accepted) hardware_.recordDeviceUse(usedUID, host_.now1970());
    host_.save();
    if (!accepted) return host_.refusedWithStatus("the audio system refused the sound effects device");
    return host_.done();
}

TolvanReply DeviceRequests::setOutputLevel(std::optional<double> volume, std::optional<bool> muted)
{
    TolvanDeviceManager& devices = devices_;
    const auto output = devices.defaultDevice(false);
    if (!output) return refused("no default output");
    const bool hardware = devices.volume(*output).has_value();
    if (volume) {
        if (hardware) {
            const bool locked = engine_.config()->locks.volume;
            devices.setLockedVolume(locked ? volume : std::nullopt);
            return deviceWritten(devices.setVolume(*output, *volume), *output, std::nullopt);
        }
        const auto uid = devices.readUID(*output);
        double cap = 100.0;
        const auto held = engine_.config();
        for (const auto& d : held->devices)
            if (uid && d.id == *uid) {
                cap = d.maxVolumePercent;
                break;
            }
        const double percent = std::isnan(*volume) ? 0.0 : std::clamp(*volume * 100.0, 0.0, std::min(cap, 100.0));
        host_.applyChange([&](TolvanConfig& c) { c.softMasterPercent = percent; });
    }
    if (muted) {
        if (hardware) return deviceWritten(devices.setMuted(*output, *muted), *output, *muted);
        host_.applyChange([&](TolvanConfig& c) { c.softMasterMuted = *muted; });
    }
    host_.applySoftMasterNow();
    host_.save();
    return host_.done();
}

TolvanReply DeviceRequests::on(const R::SetOutputVolume& r) { return setOutputLevel(r.volume, std::nullopt); }

TolvanReply DeviceRequests::on(const R::SetOutputMuted& r) { return setOutputLevel(std::nullopt, r.muted); }

TolvanReply DeviceRequests::on(const R::SetDeviceVolume& r)
{
    TolvanDeviceManager& devices = devices_;
    const auto id = devices.deviceID(r.uid);
    if (!id) return refused(noDevice(r.uid));
    return deviceWritten(devices.setVolume(*id, r.volume), *id, std::nullopt);
}

TolvanReply DeviceRequests::on(const R::SetDeviceMuted& r)
{
    TolvanDeviceManager& devices = devices_;
    const auto id = devices.deviceID(r.uid);
    if (!id) return refused(noDevice(r.uid));
    return deviceWritten(devices.setMuted(*id, r.muted), *id, r.muted);
}

TolvanReply DeviceRequests::on(const R::SetDeviceSampleRate& r)
{
    TolvanDeviceManager& devices = devices_;
    const auto id = devices.deviceID(r.uid);
    if (!id) return refused(noDevice(r.uid));
    // A rate the device cannot run at is refused, saying why, and never held by the lock.
    // The audio system says why where it can tell before the write.
    if (const auto why = devices.hardware().sampleRateRefusal(*id, r.rate))
        return host_.refusedWithStatus(*why);
    if (engine_.config()->locks.sampleRate) devices.rememberSampleRateLock(r.uid, r.rate);
    return deviceResult(devices.setSampleRate(*id, r.rate));
}

TolvanReply DeviceRequests::listDevices(bool bluetoothOnly)
{
    auto listed = devices_.liveStatus(devices_.bluetoothLookup());
    if (bluetoothOnly)
        std::erase_if(listed, [](const DeviceLiveStatus& d) { return d.transport != DeviceLiveStatus::Transport::bluetooth; });
    return list(encodeDevices(listed));
}

TolvanReply DeviceRequests::on(const R::ListDevices&) { return listDevices(false); }

TolvanReply DeviceRequests::on(const R::ListBluetooth&) { return listDevices(true); }

} // namespace tolvan
