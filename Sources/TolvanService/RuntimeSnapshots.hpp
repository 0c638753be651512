#pragma once

// The runtime's cached pictures of the outside world: the applications'
// audio processes as the last discovery read them, and the audio hardware
// as the last snapshot captured it. Status replies, the watchdog, the smart
// features and the tap eligibility read these instead of the audio host.

#include "AudioQueries/AudioQueries.hpp"

#include "TolvanCore/DeviceLiveStatus.hpp"
#include "TolvanCore/TapProcessIdentity.hpp"

#include "Platform/Audio/AudioHardware.hpp"
#include "Platform/Desktop/Workspace.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tolvan {

using AudioActivityMap = std::map<std::string, AppActivity>;

// One audio process object with its own bundle identifier.
struct AudioProcess {
    std::string bundleID;
    std::int32_t pid = 0;
    bool isRunning = false; // its output is running
    friend bool operator==(const AudioProcess&, const AudioProcess&) = default;
};

// One read of the applications' audio processes.
struct AudioDiscovery {
    std::vector<AudioProcess> processes; // in the hardware's list order
    AudioActivityMap resolved;
    std::map<std::string, TapProcessIdentity> groups;
    std::map<std::uint32_t, std::string> ownersByObject; // process object → application
    // Read with the processes, so a status never waits on the host for them.
    std::vector<platform::desktop::RunningApplication> runningApplications;
};

// The cached picture of the audio hardware.
struct HardwareSnapshot {
    std::string defaultOutputUID; // empty: none
    std::string defaultInputUID;
    std::string soundEffectsUID;
    double sampleRate = 48000.0; // of the default output
    std::optional<double> outputHardwareVolume;
    bool outputMuted = false;
    std::vector<DeviceLiveStatus> devices;
    std::set<std::string> deviceUIDs; // every device the system reported

    // What a message calls the default output: its name, or its UID when
    // no listed device is marked as the default.
    std::string defaultOutputName() const
    {
        for (const auto& device : devices)
            if (device.isDefaultOutput) return device.name;
        return defaultOutputUID;
    }
};

} // namespace tolvan
