#pragma once

// The world's state behind its lock, shared by the files that make up the
// world: its clients and the aggregates and IOProcs they make (World.cpp),
// the properties they read and write (WorldProperties.cpp), the devices
// (WorldDevices.cpp) that world commands change, the machine as JSON
// (WorldDescription.cpp), the audio cycle (WorldAudioCycle.cpp) and the
// probes and recordings of device outputs (WorldProbes.cpp). The workspace
// (WorldWorkspace), the audio processes (WorldProcesses) and the taps
// (WorldTaps) keep their own. Private to the world; nothing else includes it.

#include "Simulated/AudioHost/World.hpp"

#include "Simulated/AudioHost/WorldClock.hpp"
#include "Simulated/AudioHost/WorldProcesses.hpp"
#include "Simulated/AudioHost/WorldTaps.hpp"

#include "Platform/Dispatch/RealTimeThread.hpp"
#include "Platform/Dispatch/SerialQueue.hpp"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <set>
#include <utility>

namespace platform::audio {

namespace worldstate {

inline constexpr double historySeconds = 2.0;

using Layout = std::vector<std::pair<AudioObjectID, std::uint32_t>>; // (physical device, channels) per stream

inline std::uint32_t totalChannels(const Layout& layout)
{
    std::uint32_t n = 0;
    for (const auto& s : layout) n += s.second;
    return n;
}

} // namespace worldstate

using namespace worldstate;

struct World::State {
    State(WorldClock::Mode mode, WorldProcesses& processes, WorldTaps& taps)
        : processes(processes.all()), taps(taps.all()), clock(mode), processObjects(processes), tapObjects(taps)
    {
    }

    struct Recording {
        SNDFILE* file = nullptr;
        std::filesystem::path path;
        std::string deviceUID;
        std::size_t framesWanted = 0;
        std::size_t framesWritten = 0;
        std::uint32_t channels = 0;
        std::vector<float> data;
    };

    struct Device {
        AudioObjectID id = 0;
        DeviceSpec spec;
        bool alive = true;
        std::array<float, 5> elementVolume{1, 1, 1, 1, 1};
        float virtualVolume = 1;
        bool muted = false;
        std::uint32_t bufferFrames = 512;
        bool aggregate = false;
        AggregateDeviceDescription description;
        ClientID owner = 0;
        std::optional<double> aggregateRate;
        // Output of the current cycle and the recent past.
        std::vector<float> mix;
        std::vector<float> history;
        std::uint32_t historyChannels = 0;
        std::size_t historyFrames = 0;
        std::size_t historyWrite = 0;
        std::size_t historyFilled = 0;
        double historyRate = 0;
        std::optional<Recording> recording;
    };

    using Process = WorldProcesses::Process;

    using Tap = WorldTaps::Tap;

    struct IOProc {
        AudioDeviceIOProcID id;
        AudioObjectID device = 0;
        ClientID owner = 0;
        bool running = false;
        std::vector<std::uint32_t> inputUsage;
    };

    struct Listener {
        ClientID client = 0;
        std::uint64_t key = 0;
        AudioObjectID object = 0;
        AudioObjectPropertyAddress address;
    };

    struct PendingDefault {
        double at = 0;
        AudioObjectID device = 0;
    };

    // Taken by the cycle clock (real-time) and by every client request and
    // world command (some on normal threads): it must not invert priorities.
    mutable platform::dispatch::PriorityInheritanceMutex mutex;
    std::map<AudioObjectID, Device> devices;
    // The devices' UIDs (each names one device), so that the lookups every
    // cycle makes for every process and aggregate cost nothing per device.
    // Kept by insertDevice and eraseDevice, the only ways devices change.
    std::map<std::string, AudioObjectID, std::less<>> deviceIDsByUID;
    // The processes' own (WorldProcesses).
    std::map<AudioObjectID, Process>& processes;
    // The taps' own (WorldTaps).
    const std::map<AudioObjectID, Tap>& taps;
    std::map<std::uint64_t, IOProc> ioProcs;
    std::vector<Listener> listeners;
    std::map<ClientID, std::shared_ptr<WorldClientSink>> clients;
    AudioObjectID nextObject = 2;
    std::uint64_t nextProc = 1;
    ClientID nextClient = 1;
    AudioObjectID defaultOutput = 0, defaultInput = 0, systemOutput = 0;
    WorldFaults faults;
    std::vector<PendingDefault> pendingDefaults;
    WorldClock clock;
    std::uint64_t cycleNumber = 0;
    double sampleTime = 0;
    WorldStatistics statistics;
    // Complete recordings whose files are still being written, by device UID.
    std::multiset<std::string> recordingsBeingWritten;
    // Writes them in real-time mode, away from the cycle clock; made on first use.
    std::unique_ptr<platform::dispatch::SerialQueue> recordingWriter;
    WorldProcesses& processObjects;
    WorldTaps& tapObjects;

    // ---- lookups ----
    static bool visible(ClientID client, const Device& d) { return !d.aggregate || !d.description.isPrivate || d.owner == client; }
    static bool visible(ClientID client, const Tap& t) { return WorldTaps::visible(client, t); }

    Device* deviceByUID(const std::string& uid)
    {
        const auto named = deviceIDsByUID.find(uid);
        return named == deviceIDsByUID.end() ? nullptr : device(named->second);
    }
    Device& insertDevice(Device&& d)
    {
        deviceIDsByUID[d.spec.uid] = d.id;
        return devices.insert_or_assign(d.id, std::move(d)).first->second;
    }
    // By object alone: the device may have been moved from already.
    void eraseDevice(AudioObjectID id)
    {
        std::erase_if(deviceIDsByUID, [id](const auto& named) { return named.second == id; });
        devices.erase(id);
    }
    const Device* deviceByUID(const std::string& uid) const { return const_cast<State*>(this)->deviceByUID(uid); }
    Device* device(AudioObjectID id)
    {
        auto it = devices.find(id);
        return it == devices.end() ? nullptr : &it->second;
    }
    Device& requireDevice(const std::string& uid)
    {
        Device* d = deviceByUID(uid);
        if (d == nullptr || d->aggregate) throw WorldError("no device with UID " + uid);
        return *d;
    }
    const Tap* tapByUUID(const std::string& uuid) const { return tapObjects.byUUID(uuid); }

    // ---- notifications ----
    bool objectVisibleTo(ClientID client, AudioObjectID object) const
    {
        if (auto it = devices.find(object); it != devices.end()) return visible(client, it->second);
        if (auto it = taps.find(object); it != taps.end()) return visible(client, it->second);
        return true;
    }

    void notify(AudioObjectID object, const AudioObjectPropertyAddress& changed)
    {
        for (const auto& l : listeners) {
            if (l.object != object || !addressMatches(l.address, changed)) continue;
            if (!objectVisibleTo(l.client, object)) continue;
            auto it = clients.find(l.client);
            if (it != clients.end()) it->second->propertiesChanged(l.key, object, {changed});
        }
    }

    void notifyHeldTaps() { notify(kAudioObjectSystemObject, address(kAudioHardwarePropertyHeldTaps)); }

    // The device list changed for every client that can see `device`.
    void notifyDeviceList(const Device* onlyVisibleOf = nullptr)
    {
        const auto changed = address(kAudioHardwarePropertyDevices);
        for (const auto& l : listeners) {
            if (l.object != kAudioObjectSystemObject || !addressMatches(l.address, changed)) continue;
            if (onlyVisibleOf != nullptr && !visible(l.client, *onlyVisibleOf)) continue;
            auto it = clients.find(l.client);
            if (it != clients.end()) it->second->propertiesChanged(l.key, kAudioObjectSystemObject, {changed});
        }
    }

    // ---- topology ----
    void outputLayout(AudioObjectID id, Layout& out, int depth = 0) const
    {
        auto it = devices.find(id);
        if (it == devices.end() || depth > 4) return;
        const Device& d = it->second;
        if (!d.aggregate) {
            if (d.spec.outputChannels > 0) out.emplace_back(d.id, d.spec.outputChannels);
            return;
        }
        for (const auto& member : d.description.subdevices)
            if (const Device* s = deviceByUID(member.uid)) outputLayout(s->id, out, depth + 1);
    }

    std::uint32_t tapChannels(const Tap& t) const
    {
        if (t.description.isMixdown()) return 2;
        const Device* d = deviceByUID(t.description.deviceUID());
        if (d == nullptr) return 0;
        Layout layout;
        outputLayout(d->id, layout);
        return totalChannels(layout);
    }

    // Input streams of a device: subdevice inputs, then (aggregates) taps.
    void inputLayout(const Device& d, std::vector<std::uint32_t>& channels, std::vector<const Tap*>& streamTaps,
        int depth = 0) const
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
            if (const Device* s = deviceByUID(member.uid)) inputLayout(*s, channels, streamTaps, depth + 1);
        if (depth == 0) {
            for (const auto& member : d.description.taps) {
                if (const Tap* t = tapByUUID(member.uid)) {
                    channels.push_back(tapChannels(*t));
                    streamTaps.push_back(t);
                }
            }
        }
    }

    double deviceRate(const Device& d) const
    {
        if (!d.aggregate) return d.spec.nominalSampleRate;
        if (d.aggregateRate) return *d.aggregateRate;
        const std::string* clock = d.description.master ? &*d.description.master : nullptr;
        if (clock == nullptr && !d.description.subdevices.empty()) clock = &d.description.subdevices.front().uid;
        if (clock != nullptr)
            if (const Device* m = deviceByUID(*clock); m != nullptr && !m->aggregate) return m->spec.nominalSampleRate;
        return 48000;
    }

    // The UUIDs of the taps that running IOProcs read (of one client's
    // IOProcs only, when `client` is not 0).
    std::set<std::string, std::less<>> readTapUUIDs(ClientID client = 0) const
    {
        std::set<std::string, std::less<>> read;
        for (const auto& [id, proc] : ioProcs) {
            if (!proc.running || (client != 0 && proc.owner != client)) continue;
            const auto it = devices.find(proc.device);
            if (it == devices.end() || !it->second.aggregate) continue;
            for (const auto& member : it->second.description.taps) read.insert(member.uid);
        }
        return read;
    }

    std::vector<AudioObjectID> processDevices(const Process& p) const
    {
        std::vector<AudioObjectID> out;
        if (p.spec.deviceUIDs.empty()) {
            if (defaultOutput != 0) out.push_back(defaultOutput);
            return out;
        }
        for (const auto& uid : p.spec.deviceUIDs)
            if (const Device* d = deviceByUID(uid)) out.push_back(d->id);
        return out;
    }

    template <class F>
    void forEachTappedProcess(const Tap& t, F&& f)
    {
        processObjects.forEachTapped(t.description, f);
    }

    void setDefault(AudioObjectID& slot, AudioObjectID value, AudioObjectPropertySelector selector)
    {
        if (slot == value) return;
        slot = value;
        notify(kAudioObjectSystemObject, address(selector));
        if (selector == kAudioHardwarePropertyDefaultOutputDevice) processObjects.defaultOutputChanged();
    }

    AudioObjectID firstDeviceWith(bool input, AudioObjectID except) const
    {
        for (const auto& [id, d] : devices) {
            if (id == except || d.aggregate) continue;
            if ((input ? d.spec.inputChannels : d.spec.outputChannels) > 0) return id;
        }
        return 0;
    }

    // ---- volume ----
    bool hasVolumeElement(const Device& d, AudioObjectPropertyElement e) const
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

    float channelGain(const Device& d, std::uint32_t channel) const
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

    bool writeRefused(AudioObjectID object, AudioObjectPropertySelector selector) const
    {
        for (const auto& r : faults.refusedWrites) {
            if (r.selector != 0 && r.selector != selector) continue;
            if (!r.deviceUID.empty()) {
                auto it = devices.find(object);
                if (it == devices.end() || it->second.spec.uid != r.deviceUID) continue;
            }
            return true;
        }
        return false;
    }

    bool refused(WorldFaults::Operation op) const { return faults.refusedOperations.count(op) != 0; }

    void removeDeviceObject(AudioObjectID id);
    OSStatus read(ClientID client, AudioObjectID object, const AudioObjectPropertyAddress& a, const std::string* qualifier,
        PropertyValue& value) const;
    OSStatus write(ClientID client, AudioObjectID object, const AudioObjectPropertyAddress& a, const PropertyValue& value);
    void mixCycle(std::uint32_t frames, bool asleep, const std::vector<std::shared_ptr<IOCycle>>& jobs,
        std::vector<Recording>& finished);
    std::shared_ptr<IOCycle> buildCycle(const IOProc& proc, std::uint32_t frames, const AudioTimeStamp& stamp);
    void renderProcesses(std::uint32_t frames);
    void captureOutput(Device& d, std::uint32_t frames, std::vector<Recording>& finished);
    void writeFinishedRecordings(std::vector<Recording> finished);
    void applyPendingDefaults();
};

} // namespace platform::audio
