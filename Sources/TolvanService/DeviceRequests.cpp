// Requests that act on the audio devices themselves: the system's default
// output, input and alert-sound devices, the output level and mute (through
// the device, or the soft master for an output without hardware volume),
// any device's volume, mute and sample rate, and the device lists.

#include "TolvanService/RequestDispatcher.hpp"

#include "TolvanService/HardwareSnapshotCache.hpp"
#include "TolvanService/TolvanDeviceManager.hpp"

#include "TolvanCore/AudioEndpointResolver.hpp"
#include "TolvanCore/DeviceLiveStatus.hpp"
#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/OutputSelectionOrder.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanRequest.hpp"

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

TolvanReply RequestDispatcher::switchOutputNow(const std::string& uid)
{
    TolvanDeviceManager& devices = runtime_.devices();
    devices.invalidateDeviceCache();
    const auto listed = devices.liveStatus(devices.bluetoothLookup());
    const auto resolved = AudioEndpointResolver::resolve(uid, listed, AudioEndpointRole::output);
    const auto id = resolved ? devices.deviceID(*resolved) : std::nullopt;
    if (!id || devices.channelCount(*id, false) == 0) return refused("no output device matching " + uid);
    const std::string name = devices.name(*id).value_or(*resolved);

    const bool confirmed = devices.setDefaultOutputVerified(*resolved);
    if (confirmed) {
        runtime_.handleConfirmedDefaultOutput(*resolved);
        noteSaveFailure(runtime_.promotePreferredOutput(*resolved));
        runtime_.recordDeviceUse(*resolved, runtime_.now1970());
    }
    runtime_.refreshHardwareSnapshotNow();
    if (confirmed) return done();
    const std::string current = runtime_.hardwareSnapshot().defaultOutputName();
    return refusedWithStatus("The audio system did not switch to " + name + "; output remains on " + current);
}

TolvanReply RequestDispatcher::on(const R::SetOutputDevice& r) { return switchOutputNow(r.uid); }

TolvanReply RequestDispatcher::on(const R::SetOutputDeviceOrdered& r)
{
    if (!runtime_.outputSelectionOrder().accept(r.clientID, r.generation))
        return refused("superseded by a newer output selection");
    return switchOutputNow(r.uid);
}

TolvanReply RequestDispatcher::on(const R::SetInputDevice& r)
{
    TolvanDeviceManager& devices = runtime_.devices();
    const auto id = devices.deviceID(r.uid);
    if (!id) return refused(noDevice(r.uid));
    if (!devices.setDefaultDevice(*id, true)) return refusedWithStatus("device refused or hidden");
    runtime_.hardwareCache().noteDefaultInput(r.uid);
    runtime_.recordDeviceUse(r.uid, runtime_.now1970());
    if (runtime_.engine().config()->smart.micFollow) {
        applyChange([&](TolvanConfig& c) { c.smart.preferMic(r.uid); });
        save();
    }
    return done();
}

TolvanReply RequestDispatcher::on(const R::SetSoundEffectsDevice& r)
{
    TolvanDeviceManager& devices = runtime_.devices();
    std::optional<platform::audio::DeviceID> target;
    std::string usedUID = r.uid;
    if (r.uid.empty()) {
        // Following the output: the alert sounds go where the output is.
        target = devices.defaultDevice(false);
        usedUID = target ? devices.readUID(*target)
                               .value_or("")
                         : "";
    } else {
        target = devices.deviceID(r.uid);
        if (!target) return refused(noDevice(r.uid));
    }
    const bool accepted = target && devices.setSystemSoundEffectsDevice(*target);
    applyChange([&](TolvanConfig& c) {
        c.systemRows.soundEffectsDeviceUID = r.uid;
        c.systemRows.soundEffectsFollowsOutput = r.uid.empty();
    });
    if (accepted) runtime_.recordDeviceUse(usedUID, runtime_.now1970());
    save();
    if (!accepted) return refusedWithStatus("the audio system refused the sound effects device");
    return done();
}

TolvanReply RequestDispatcher::setOutputLevel(std::optional<double> volume, std::optional<bool> muted)
{
    TolvanDeviceManager& devices = runtime_.devices();
    const auto output = devices.defaultDevice(false);
    if (!output) return refused("no default output");
    const bool hardware = devices.volume(*output).has_value();
    if (volume) {
        if (hardware) {
            const bool locked = runtime_.engine().config()->locks.volume;
            devices.setLockedVolume(locked ? volume : std::nullopt);
            return deviceWritten(devices.setVolume(*output, *volume), *output, std::nullopt);
        }
        const auto uid = devices.readUID(*output);
        double cap = 100.0;
        const auto held = runtime_.engine().config();
        for (const auto& d : held->devices)
            if (uid && d.id == *uid) {
                cap = d.maxVolumePercent;
                break;
            }
        const double percent = std::isnan(*volume) ? 0.0 : std::clamp(*volume * 100.0, 0.0, std::min(cap, 100.0));
        applyChange([&](TolvanConfig& c) { c.softMasterPercent = percent; });
    }
    if (muted) {
        if (hardware) return deviceWritten(devices.setMuted(*output, *muted), *output, *muted);
        applyChange([&](TolvanConfig& c) { c.softMasterMuted = *muted; });
    }
    runtime_.applySoftMasterNow();
    save();
    return done();
}

TolvanReply RequestDispatcher::on(const R::SetOutputVolume& r) { return setOutputLevel(r.volume, std::nullopt); }

TolvanReply RequestDispatcher::on(const R::SetOutputMuted& r) { return setOutputLevel(std::nullopt, r.muted); }

TolvanReply RequestDispatcher::on(const R::SetDeviceVolume& r)
{
    TolvanDeviceManager& devices = runtime_.devices();
    const auto id = devices.deviceID(r.uid);
    if (!id) return refused(noDevice(r.uid));
    return deviceWritten(devices.setVolume(*id, r.volume), *id, std::nullopt);
}

TolvanReply RequestDispatcher::on(const R::SetDeviceMuted& r)
{
    TolvanDeviceManager& devices = runtime_.devices();
    const auto id = devices.deviceID(r.uid);
    if (!id) return refused(noDevice(r.uid));
    return deviceWritten(devices.setMuted(*id, r.muted), *id, r.muted);
}

TolvanReply RequestDispatcher::on(const R::SetDeviceSampleRate& r)
{
    TolvanDeviceManager& devices = runtime_.devices();
    const auto id = devices.deviceID(r.uid);
    if (!id) return refused(noDevice(r.uid));
    // A rate the device cannot run at is refused, saying why, and never held by the lock.
    // The audio system says why where it can tell before the write.
    if (const auto why = devices.hardware().sampleRateRefusal(*id, r.rate))
        return refusedWithStatus(*why);
    if (runtime_.engine().config()->locks.sampleRate) devices.rememberSampleRateLock(r.uid, r.rate);
    return deviceResult(devices.setSampleRate(*id, r.rate));
}

TolvanReply RequestDispatcher::listDevices(bool bluetoothOnly)
{
    auto listed = runtime_.devices().liveStatus(runtime_.devices().bluetoothLookup());
    if (bluetoothOnly)
        std::erase_if(listed, [](const DeviceLiveStatus& d) { return d.transport != DeviceLiveStatus::Transport::bluetooth; });
    return list(encodeDevices(listed));
}

TolvanReply RequestDispatcher::on(const R::ListDevices&) { return listDevices(false); }

TolvanReply RequestDispatcher::on(const R::ListBluetooth&) { return listDevices(true); }

} // namespace tolvan
