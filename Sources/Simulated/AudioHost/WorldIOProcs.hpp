#pragma once

// The IOProcs clients make on the simulated machine's devices: which run,
// and which input streams each receives. Its members run under the world's
// lock.

#include "Simulated/AudioHost/AudioTypes.hpp"
#include "Simulated/AudioHost/WorldClientSink.hpp"
#include "Simulated/AudioHost/WorldDevices.hpp"
#include "Simulated/AudioHost/WorldFaults.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace platform::audio {

class WorldIOProcs {
public:
    struct IOProc {
        AudioDeviceIOProcID id;
        AudioObjectID device = 0;
        ClientID owner = 0;
        bool running = false;
        std::vector<std::uint32_t> inputUsage;
    };

    // What the IOProcs need of the rest of the world.
    class Port {
    public:
        virtual ~Port() = default;
        virtual bool refused(WorldFaults::Operation operation) const = 0;
        virtual const WorldDevices::Device* device(AudioObjectID device) const = 0;
        // An IOProc of an aggregate with taps started.
        virtual void tapsStarted() = 0;
    };

    explicit WorldIOProcs(Port& port) : port_(port) {}

    // ---- IOProcs of one client ----
    OSStatus create(ClientID client, AudioObjectID device, AudioDeviceIOProcID& procID);
    OSStatus destroy(ClientID client, AudioObjectID device, AudioDeviceIOProcID procID);
    OSStatus start(ClientID client, AudioObjectID device, AudioDeviceIOProcID procID);
    OSStatus stop(ClientID client, AudioObjectID device, AudioDeviceIOProcID procID);
    // The input streams the client's IOProc on `device` receives, one flag
    // for each of the device's `streams`.
    OSStatus setInputUsage(ClientID client, AudioObjectID device, const IOProcStreamUsage& usage, std::size_t streams);

    // A client that ended, or a device that is gone, takes its IOProcs along.
    void forget(ClientID client);
    void deviceGone(AudioObjectID device);

    // The UUIDs of the taps that running IOProcs read (of one client's
    // IOProcs only, when `client` is not 0).
    std::set<std::string, std::less<>> readTapUUIDs(ClientID client = 0) const;

    const std::map<std::uint64_t, IOProc>& all() const { return ioProcs_; }

private:
    // The client's IOProc `procID` on `device`, or null.
    IOProc* owned(ClientID client, AudioObjectID device, AudioDeviceIOProcID procID);

    Port& port_;
    std::map<std::uint64_t, IOProc> ioProcs_;
    std::uint64_t nextProc_ = 1;
};

} // namespace platform::audio
