#include "Simulated/AudioHost/WorldIOProcs.hpp"

namespace platform::audio {

OSStatus WorldIOProcs::create(ClientID client, AudioObjectID device, AudioDeviceIOProcID& procID)
{
    procID = {};
    const WorldDevices::Device* d = port_.device(device);
    if (d == nullptr || !WorldDevices::visible(client, *d)) return kAudioHardwareBadObjectError;
    if (port_.refused(WorldFaults::Operation::createIOProc)) return kAudioHardwareIllegalOperationError;
    const AudioDeviceIOProcID id{nextProc_++};
    ioProcs_[id.value] = IOProc{id, device, client, false, {}};
    procID = id;
    return kAudioHardwareNoError;
}

OSStatus WorldIOProcs::destroy(ClientID client, AudioObjectID device, AudioDeviceIOProcID procID)
{
    if (owned(client, device, procID) == nullptr) return kAudioHardwareBadObjectError;
    ioProcs_.erase(procID.value);
    return kAudioHardwareNoError;
}

OSStatus WorldIOProcs::start(ClientID client, AudioObjectID device, AudioDeviceIOProcID procID)
{
    IOProc* proc = owned(client, device, procID);
    if (proc == nullptr) return kAudioHardwareBadObjectError;
    if (port_.refused(WorldFaults::Operation::startDevice)) return kAudioHardwareIllegalOperationError;
    proc->running = true;
    // Running a tap for the first time is what asks the user.
    const WorldDevices::Device* d = port_.device(device);
    if (d != nullptr && d->aggregate && !d->description.taps.empty()) port_.tapsStarted();
    return kAudioHardwareNoError;
}

OSStatus WorldIOProcs::stop(ClientID client, AudioObjectID device, AudioDeviceIOProcID procID)
{
    IOProc* proc = owned(client, device, procID);
    if (proc == nullptr) return kAudioHardwareBadObjectError;
    proc->running = false;
    return kAudioHardwareNoError;
}

OSStatus WorldIOProcs::setInputUsage(ClientID client, AudioObjectID device, const IOProcStreamUsage& usage,
    std::size_t streams)
{
    IOProc* proc = owned(client, device, usage.ioProc);
    if (proc == nullptr) return kAudioHardwareBadObjectError;
    if (usage.streamIsOn.size() != streams) return kAudioHardwareBadPropertySizeError;
    proc->inputUsage = usage.streamIsOn;
    return kAudioHardwareNoError;
}

void WorldIOProcs::forget(ClientID client)
{
    std::erase_if(ioProcs_, [&](const auto& entry) { return entry.second.owner == client; });
}

void WorldIOProcs::deviceGone(AudioObjectID device)
{
    std::erase_if(ioProcs_, [&](const auto& entry) { return entry.second.device == device; });
}

std::set<std::string, std::less<>> WorldIOProcs::readTapUUIDs(ClientID client) const
{
    std::set<std::string, std::less<>> read;
    for (const auto& [id, proc] : ioProcs_) {
        if (!proc.running || (client != 0 && proc.owner != client)) continue;
        const WorldDevices::Device* d = port_.device(proc.device);
        if (d == nullptr || !d->aggregate) continue;
        for (const auto& member : d->description.taps) read.insert(member.uid);
    }
    return read;
}

WorldIOProcs::IOProc* WorldIOProcs::owned(ClientID client, AudioObjectID device, AudioDeviceIOProcID procID)
{
    auto it = ioProcs_.find(procID.value);
    if (it == ioProcs_.end() || it->second.owner != client || it->second.device != device) return nullptr;
    return &it->second;
}

} // namespace platform::audio
