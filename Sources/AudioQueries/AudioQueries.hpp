#pragma once

// The stateless questions the service and its tap workers ask the audio
// interface: which processes play, which application each belongs to and
// which make up one application's audio (one rule on both sides, so a worker
// taps exactly what the service counts under its application), the devices,
// their channel layouts and whether their own buffer size is left alone.
// They keep nothing between calls and never throw: a failed read gives an
// empty or neutral answer.

#include "TolvanCore/TapProcessIdentity.hpp"

#include "Platform/Audio/AudioHardware.hpp"
#include "Platform/Desktop/Workspace.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tolvan {

// One application's audio processes, as the service keeps them.
struct AppActivity {
    bool playing = false;   // an output of its runs
    bool capturing = false; // an input of its runs
    // It plays audio at all: an output runs, or one is on a device while
    // paused. A client that only records has none.
    bool hasOutput = false;
    friend bool operator==(const AppActivity&, const AppActivity&) = default;
};

class AudioQueries {
public:
    using DeviceID = platform::audio::DeviceID;
    using ProcessID = platform::audio::ProcessID;

    // Asks `hardware`, and `workspace` which application a process belongs to.
    AudioQueries(std::shared_ptr<platform::audio::AudioHardware> hardware,
        std::shared_ptr<platform::desktop::Workspace> workspace);
    platform::audio::AudioHardware& hardware() const { return *hardware_; }
    const std::shared_ptr<platform::audio::AudioHardware>& sharedHardware() const { return hardware_; }
    const std::shared_ptr<platform::desktop::Workspace>& sharedWorkspace() const { return workspace_; }

    // One process object as the hardware lists it.
    struct AudioProcess {
        ProcessID object = 0;
        std::int32_t pid = -1;
        std::optional<std::string> bundleID; // its own; none for most helpers
        friend bool operator==(const AudioProcess&, const AudioProcess&) = default;
    };

    // The processes that make up one application's audio.
    struct ProcessGroup {
        std::vector<ProcessID> objects; // in the hardware's list order
        std::set<std::int32_t> pids;
        TapProcessIdentity identity;
    };

    // One reading of every process object: who plays, who captures, and which
    // application each belongs to.
    struct AudioSnapshot {
        struct Process {
            std::string bundleID;
            std::int32_t pid = 0;
            bool isRunning = false; // its output is running
            friend bool operator==(const Process&, const Process&) = default;
        };
        using Activity = AppActivity;
        // Processes with their own bundle identifier, in list order.
        std::vector<Process> processes;
        std::map<std::string, Activity> resolved;             // by owner
        std::map<ProcessID, std::string> ownersByObject;  // object to owner
        std::map<std::string, TapProcessIdentity> groups;     // by owner
        std::vector<platform::desktop::RunningApplication> runningApplications; // as read for this reading
    };

    // Nothing when the list cannot be read, or when any entry has object 0 or
    // a PID that is not positive (a list is never answered in part).
    std::optional<std::vector<AudioProcess>> readAudioProcesses() const;
    std::vector<DeviceID> processOutputDevices(ProcessID process) const;
    // Which processes other programs moved, every process in one read (see
    // AudioHardware::processOutputMoves); none moved when it cannot be read.
    using OutputMoves = platform::audio::AudioHardware::OutputMoves;
    OutputMoves outputMoves() const;
    // Whether, by `moves`, another program sent the output of one of these
    // processes away from the tap that held it, where it plays unprocessed
    // (false where no other program can).
    static bool outputMovedAway(const std::set<std::uint32_t>& processes, const OutputMoves& moves);
    // Whether, by `moves`, another program sent the output of one of these
    // processes, still held by its tap, to a device that tap does not play to.
    static bool outputSentElsewhere(const std::set<std::uint32_t>& processes, const OutputMoves& moves);
    // The application's own processes and the helpers its first running
    // instance is responsible for.
    ProcessGroup processGroup(const std::string& bundleID) const;
    bool deviceExists(const std::string& uid) const;
    std::optional<std::string> defaultOutputUID() const;
    std::optional<DeviceID> deviceID(const std::string& uid) const;
    // The channel count of each of the device's output (or input) streams.
    std::vector<std::int64_t> streamChannelCounts(DeviceID device,
        platform::audio::AudioHardware::Direction direction) const;
    // Whether the device's own I/O buffer size is left alone (wireless,
    // aggregate and virtual outputs, and any device whose transport is
    // unknown).
    bool preservesTransportBuffer(DeviceID device) const;
    // Nothing exactly when readAudioProcesses() answers nothing.
    std::optional<AudioSnapshot> audioSnapshot() const;
    std::optional<std::string> bundleID(ProcessID process) const;
    // The application a process object plays for.
    std::optional<std::string> ownerBundleID(ProcessID process) const;

protected:
    std::shared_ptr<platform::audio::AudioHardware> hardware_;
    std::shared_ptr<platform::desktop::Workspace> workspace_;
};

} // namespace tolvan
