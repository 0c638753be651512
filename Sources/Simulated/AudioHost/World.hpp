#pragma once

// The simulated machine behind the audio hardware layer: devices, audio
// processes and the applications they belong to, process taps, aggregate
// devices, IOProcs, the frontmost application, sleep and wake.
//
// Clients (in-process backends or connections of the audio host server) call
// the HAL-shaped operations with their client ID; what the world pushes to
// them (listener firings, workspace notifications, I/O cycles) goes through
// each client's sink. World commands change the machine "as hardware would"
// and fire the same listeners the platform fires.
//
// The world is its lock and its collaborators, each with its own state and
// a small port of what it needs of the others, which the world answers
// (WorldPorts.hpp): the devices, the audio processes, the workspace, the
// taps, the IOProcs, the property tables and their listeners, the audio
// cycle, the probes and recordings of device outputs, and the description
// of the whole. Each member below takes the lock and hands the call to the
// collaborator it belongs to.

#include "Simulated/AudioHost/ApplicationSpec.hpp"
#include "Simulated/AudioHost/CapturePermission.hpp"
#include "Simulated/AudioHost/DeviceSpec.hpp"
#include "Simulated/AudioHost/IOCycle.hpp"
#include "Simulated/AudioHost/ProcessSignal.hpp"
#include "Simulated/AudioHost/ProcessSpec.hpp"
#include "Simulated/AudioHost/PropertyHardware.hpp"
#include "Simulated/AudioHost/WorldAudioCycle.hpp"
#include "Simulated/AudioHost/WorldClientSink.hpp"
#include "Simulated/AudioHost/WorldClock.hpp"
#include "Simulated/AudioHost/WorldDescription.hpp"
#include "Simulated/AudioHost/WorldDevices.hpp"
#include "Simulated/AudioHost/WorldError.hpp"
#include "Simulated/AudioHost/WorldFaults.hpp"
#include "Simulated/AudioHost/WorldIOProcs.hpp"
#include "Simulated/AudioHost/WorldProbes.hpp"
#include "Simulated/AudioHost/WorldProcesses.hpp"
#include "Simulated/AudioHost/WorldProperties.hpp"
#include "Simulated/AudioHost/WorldStatistics.hpp"
#include "Simulated/AudioHost/WorldTaps.hpp"
#include "Simulated/AudioHost/WorldWorkspace.hpp"

#include "Platform/Dispatch/RealTimeThread.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform::audio {

class World {
public:
    using ClockMode = WorldClock::Mode;

    // The longest buffer a world cycles with, in frames.
    static constexpr std::uint32_t maximumBufferFrames = 8192;

    // `bufferFrames` per cycle at `sampleRate` (the world's audio quantum).
    explicit World(ClockMode mode = ClockMode::manual, double sampleRate = 48000, std::uint32_t bufferFrames = 512);
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // Adds the built-in speakers and microphone most machines start with.
    void addDefaultHardware();

    double sampleRate() const { return sampleRate_; }
    std::uint32_t bufferFrames() const { return bufferFrames_; }

    // What every client of a world can do, in process or over the host's
    // socket: the machine keeps its alert-sound device itself ('sOut'), a
    // tap's stereo mixdown is scaled by 2/N, and Bluetooth details come
    // from the stand-in device registry and hardware report, not from the
    // audio objects. No rate is refused before its write. Taps wait for the
    // machine's capture permission, and a tap of a device's stream hears
    // only what plays to that device.
    static AudioCapabilities capabilities()
    {
        AudioCapabilities can;
        can.alertDeviceChosenEachRun = false;
        can.mixdownScaledByChannels = true;
        can.describesBluetoothDevices = false;
        can.asksCapturePermission = true;
        can.tapHearsItsProcessesWhereverTheyPlay = false;
        return can;
    }

    // ---- clients ----
    ClientID connect(std::shared_ptr<WorldClientSink> sink);
    // Removes the client's IOProcs, taps, private aggregates, listeners and
    // observers; public aggregates stay, as on the platform (but see
    // holdTapsOfEndedClients).
    void disconnect(ClientID client);

    // ---- taps held after their client ended ----
    // From the first call on, a muted-when-tapped tap that a running IOProc
    // of its own client reads when that client ends (a tap worker that died)
    // stays, held: it keeps its processes muted and delivers their audio to
    // no one, until taps of other clients being read mute every one of them
    // that is left (a replacement took over), none is left, or
    // `releaseHeldTaps` lets it go. So a process that was muted stays silent
    // while whoever keeps the holds (the service) starts a new reader, as
    // PipeWire keeps a dead worker's streams on their silent sink.
    void holdTapsOfEndedClients();
    // The names of the taps held now, in object order.
    std::vector<std::string> heldTapNames() const;
    // Lets go of the held taps named `name`, or of every one without a name:
    // their processes are heard again from the next cycle on.
    void releaseHeldTaps(const std::optional<std::string>& name = std::nullopt);
    // Holds the processes of `pids` silent at once, as a tap named `name`
    // held after its client ended holds them (an application the user
    // muted whose worker cannot run), until taps of other clients being
    // read mute every one of them, or `releaseHeldTaps` lets it go. Called
    // again, it holds the processes now listed.
    void holdSilent(const std::string& name, const std::vector<std::int32_t>& pids);

    // ---- HAL-shaped operations of one client ----
    bool hasProperty(ClientID client, AudioObjectID object, const AudioObjectPropertyAddress& address);
    OSStatus isPropertySettable(ClientID client, AudioObjectID object, const AudioObjectPropertyAddress& address,
        bool& settable);
    OSStatus getProperty(ClientID client, AudioObjectID object, const AudioObjectPropertyAddress& address,
        const std::string* qualifier, PropertyValue& value);
    OSStatus setProperty(ClientID client, AudioObjectID object, const AudioObjectPropertyAddress& address,
        const PropertyValue& value);
    OSStatus addListener(ClientID client, std::uint64_t key, AudioObjectID object,
        const AudioObjectPropertyAddress& address);
    void removeListener(ClientID client, std::uint64_t key);
    OSStatus createProcessTap(ClientID client, const CATapDescription& description, AudioObjectID& tap);
    OSStatus destroyProcessTap(ClientID client, AudioObjectID tap);
    OSStatus createAggregateDevice(ClientID client, const AggregateDeviceDescription& description,
        AudioObjectID& device);
    OSStatus destroyAggregateDevice(ClientID client, AudioObjectID device);
    OSStatus createIOProc(ClientID client, AudioObjectID device, AudioDeviceIOProcID& procID);
    OSStatus destroyIOProc(ClientID client, AudioObjectID device, AudioDeviceIOProcID procID);
    OSStatus startIOProc(ClientID client, AudioObjectID device, AudioDeviceIOProcID procID);
    OSStatus stopIOProc(ClientID client, AudioObjectID device, AudioDeviceIOProcID procID);
    std::uint64_t hostTime() const;

    std::vector<RunningApplication> runningApplications() const;
    std::optional<RunningApplication> frontmostApplication() const;
    std::vector<WindowInfo> windowList() const;
    std::int32_t responsiblePID(std::int32_t pid) const;
    void addWorkspaceObserver(ClientID client, std::uint64_t key, WorkspaceNotification name);
    void removeWorkspaceObserver(ClientID client, std::uint64_t key);

    // ---- world commands (throw WorldError) ----
    AudioObjectID addDevice(const DeviceSpec& spec);
    void removeDevice(const std::string& uid);
    // The same device under a new object ID (as after a reconnection).
    AudioObjectID replaceDevice(const std::string& uid);
    void setDeviceVolume(const std::string& uid, float volume);
    void setDeviceMute(const std::string& uid, bool muted);
    void setDeviceSampleRate(const std::string& uid, double rate);
    // Channel count of the device's one stream in a scope (0: no stream).
    void setDeviceChannels(const std::string& uid, bool input, std::uint32_t channels);
    void setDeviceAlive(const std::string& uid, bool alive);
    // A default device chosen by the user or the system (no fault applies).
    using DefaultRole = WorldDevices::DefaultRole;
    void setDefaultDevice(DefaultRole role, const std::string& uid);

    std::int32_t addApplication(const ApplicationSpec& spec);
    // Removes the application and every audio process with its PID.
    void removeApplication(std::int32_t pid);
    void activateApplication(std::int32_t pid);
    AudioObjectID addProcess(const ProcessSpec& spec);
    void removeProcess(AudioObjectID process);
    void setProcessRunningOutput(AudioObjectID process, bool running);
    void setProcessRunningInput(AudioObjectID process, bool running);
    void setProcessSignal(AudioObjectID process, const ProcessSignal& signal);
    void setProcessDevices(AudioObjectID process, const std::vector<std::string>& deviceUIDs);
    // Makes reading the process's PID fail.
    void setProcessPIDUnreadable(AudioObjectID process, bool unreadable);
    void sleep();
    void wake();
    bool isAsleep() const;

    void setFaults(const WorldFaults& faults);
    WorldFaults faults() const;

    // Granted unless set otherwise.
    void setCapturePermission(CapturePermission permission, std::optional<CapturePermission> promptAnswer = std::nullopt);
    CapturePermission capturePermission() const;

    // ---- audio ----
    // Runs one cycle. In manual mode the clock advances one buffer first.
    // `deadline` bounds the wait for IOProcs (none: wait for every one).
    void runCycle(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
    // The real-time host's cycle, played a buffer ahead as hardware plays an
    // IOProc's output: hands this cycle's input to the running IOProcs, then
    // mixes what they returned for the previous cycle. Each IOProc has
    // `answerTime` from the moment its cycle is handed out (time the host
    // itself loses before handing it out is not theirs), and its output is
    // heard one buffer later than the processes the world plays itself.
    void runPipelinedCycle(std::chrono::steady_clock::duration answerTime);
    // Manual mode: runs whole cycles covering `seconds`.
    void advance(double seconds);
    // Applies timed events that are due (a default-output write landing late).
    void processTimedEvents();

    // The level of `frequency` over the last `windowSeconds` (at most 2 s) of
    // the device's output, after its volume and mute.
    LevelReading probe(const std::string& uid, double frequency, double windowSeconds = 0.25) const;
    // Records the device's output for `seconds` (at most 600) to a WAV file,
    // written when the recording completes.
    void startRecording(const std::string& uid, const std::filesystem::path& path, double seconds);
    // Whether a recording of that device is still running or its file is
    // still being written.
    bool isRecording(const std::string& uid) const;

    WorldStatistics statistics() const;
    // The object ID of a visible device by UID, for commands and tests (0: none).
    AudioObjectID deviceID(const std::string& uid) const;
    // A description of the whole machine for the front end.
    nlohmann::json describe() const;

private:
    // How the world answers each collaborator's port (WorldPorts.hpp).
    struct Ports;

    bool refused(WorldFaults::Operation operation) const { return faults_.refusedOperations.count(operation) != 0; }
    // The client's sink; null once it has gone.
    std::shared_ptr<WorldClientSink> sink(ClientID client) const;

    // ---- the parts of the machine (under the lock) ----
    // The world's lock: taken by the cycle clock (real-time) and by every
    // client request and world command (some on normal threads), so it
    // must not invert priorities.
    mutable platform::dispatch::PriorityInheritanceMutex mutex_;
    const double sampleRate_;
    const std::uint32_t bufferFrames_;
    WorldClock clock_;
    std::map<ClientID, std::shared_ptr<WorldClientSink>> clients_;
    ClientID nextClient_ = 1;
    // Devices, processes and taps share one space of object IDs.
    AudioObjectID nextObject_ = 2;
    WorldFaults faults_;
    std::unique_ptr<Ports> ports_;
    WorldProperties properties_;
    WorldDevices devices_;
    WorldProcesses processes_;
    WorldWorkspace workspace_;
    WorldTaps taps_;
    WorldIOProcs ioProcs_;
    WorldProbes probes_;
    WorldAudioCycle cycle_;
    WorldDescription description_;
};

} // namespace platform::audio
