#pragma once

// The audio interface: what the service, its tap workers and the
// application ask of the audio system, in their own words. Devices and the
// processes that have audio streams, the default output and input, "process
// application A's streams into device D" and its hold, output groups, what
// changes and what a backend can do. The workspace of the same machine
// (running applications, the frontmost application, sleep and wake) is
// Platform/Desktop's.
//
// Each backend (PipeWire's, the simulated host's, none) lives in its own
// folder; each program's `main` chooses one by name (Sources/Backends) and
// hands it to what needs it.

#include "Platform/Audio/AudioCapabilities.hpp"
#include "Platform/Audio/AudioCycle.hpp"
#include "Platform/Audio/DispatchQueue.hpp"
#include "Platform/Audio/Handles.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform::audio {

class StreamHolding;

// The environment variable that gives clients the audio host's socket path.
inline constexpr const char* audioHostSocketVariable = "TOLVAN_AUDIO_HOST_SOCKET";

// ---- the backend -----------------------------------------------------------

class AudioHardware {
public:
    virtual ~AudioHardware();

    // Whether the backend can be talked to now. A backend that can lose its
    // connection tries to restore it here (at most about once a second) and
    // then answers whether it did. In-process backends always can.
    virtual bool reachable() { return true; }

    // ---- what this backend can do (see AudioCapabilities)
    virtual AudioCapabilities capabilities() const = 0;
    // Why `device` cannot run at `rate`, in words for the user (the rates it
    // offers, the audio system's settings forcing another), where the
    // backend can tell before a write; nothing when it can, or when only the
    // write will tell.
    virtual std::optional<std::string> sampleRateRefusal(DeviceID device, double rate) = 0;
    // What the audio system says of the Bluetooth device whose UID is `uid`;
    // nothing for another device, an unknown UID, or a backend that does not
    // describe Bluetooth devices.
    virtual std::optional<BluetoothEndpoint> bluetoothEndpoint(const std::string& uid) = 0;

    // ---- devices, in the service's words
    // A device (and an application's process) is named by its handle, which
    // callers look up afresh from its UID for each operation. A read answers
    // nothing when the audio system cannot answer it; a write answers whether
    // the audio system took it.

    enum class Direction { output, input };
    enum class DeviceTransport { builtIn, usb, bluetooth, airPlay, aggregate, virtual_, other };

    // The devices; none when the list cannot be read.
    virtual std::optional<std::vector<DeviceID>> devices() = 0;
    virtual std::optional<std::string> deviceUID(DeviceID device) = 0;
    // The name the user knows the device by.
    virtual std::optional<std::string> deviceName(DeviceID device) = 0;
    virtual std::optional<DeviceTransport> deviceTransport(DeviceID device) = 0;
    // The channels of the device's output (or input) streams together.
    virtual std::optional<std::int64_t> deviceChannels(DeviceID device, Direction direction) = 0;
    virtual std::optional<double> deviceSampleRate(DeviceID device) = 0;
    virtual bool setDeviceSampleRate(DeviceID device, double rate) = 0;
    virtual std::optional<bool> deviceAlive(DeviceID device) = 0;
    // The devices that belong with this one (itself among them).
    virtual std::optional<std::vector<DeviceID>> relatedDevices(DeviceID device) = 0;
    // Whether the device's output has a volume the service can set.
    virtual bool hasVolume(DeviceID device) = 0;
    // Its output volume, 0...1: the mean of its channels' volumes, else its
    // main volume; none without a volume.
    virtual std::optional<double> deviceVolume(DeviceID device) = 0;
    // Sets every channel's volume, else the main volume.
    virtual bool setDeviceVolume(DeviceID device, float volume) = 0;
    virtual std::optional<bool> deviceMuted(DeviceID device) = 0;
    virtual bool setDeviceMuted(DeviceID device, bool muted) = 0;
    // The default output or input; none when there is none or it cannot be read.
    virtual std::optional<DeviceID> defaultDevice(Direction direction) = 0;
    virtual bool setDefaultDevice(DeviceID device, Direction direction) = 0;
    // The device the system's alert sounds play to.
    virtual std::optional<DeviceID> alertDevice() = 0;
    virtual bool setAlertDevice(DeviceID device) = 0;
    // Whether one of the system's alert sounds plays now; none on backends
    // whose alert sounds are processes of their own.
    virtual std::optional<bool> alertSounding() = 0;

    // The device whose UID is `uid`; none when there is none.
    virtual std::optional<DeviceID> deviceWithUID(const std::string& uid) = 0;

    // ---- application streams
    // An application's audio is played (and recorded) by its processes, each
    // named by its object.

    // The processes that have audio streams; none when the list cannot be read.
    virtual std::optional<std::vector<ProcessID>> processes() = 0;
    virtual std::optional<std::int32_t> processPID(ProcessID process) = 0;
    // The application identifier the process's streams give; empty when
    // they give none (a helper process).
    virtual std::optional<std::string> processBundleID(ProcessID process) = 0;
    // The devices the process's output streams play to.
    virtual std::optional<std::vector<DeviceID>> processOutputDevices(ProcessID process) = 0;
    // Whether the process plays to an output now.
    virtual std::optional<bool> processPlaying(ProcessID process) = 0;
    // Whether the process records from an input now.
    virtual std::optional<bool> processRecording(ProcessID process) = 0;
    // Whether nobody chose a device for the process's audio, which therefore
    // goes wherever the default output goes; none where the backend cannot
    // tell.
    virtual std::optional<bool> processFollowsDefaultOutput(ProcessID process) = 0;
    // Where other programs can move an application's audio: whether one sent
    // an output of the process away from the tap that held it, where it
    // plays unprocessed; none elsewhere.
    virtual std::optional<bool> processOutputMovedAway(ProcessID process) = 0;
    // Another program sent its output, still held by its tap, to a device
    // that tap does not play to.
    virtual std::optional<bool> processOutputSentElsewhere(ProcessID process) = 0;
    // Those two answers for every process in one read, for a caller that
    // asks them of many (a look over every controlled application): the
    // processes whose output another program sent away, and those whose
    // output it sent elsewhere. A process it cannot tell of is in neither.
    // None where the list of processes cannot be read. Asks each process
    // unless the backend answers for all at once.
    struct OutputMoves {
        std::set<ProcessID> movedAway;
        std::set<ProcessID> sentElsewhere;
        friend bool operator==(const OutputMoves&, const OutputMoves&) = default;
    };
    virtual std::optional<OutputMoves> processOutputMoves();
    // A tap worker told that it marked a move of its application's output
    // made by another program: what says so is read afresh, for a backend
    // that can miss a change another client made (see
    // PipeWireOptions::moveMarked). Nothing elsewhere.
    virtual void rereadOutputMoves() {}

    // The channels of each of the device's output (or input) streams, in
    // order.
    virtual std::optional<std::vector<std::int64_t>> deviceStreamChannels(DeviceID device, Direction direction) = 0;

    // ---- processing an application's audio
    // "Process application A's streams into device D": a private tap of the
    // application's processes, whose own sound falls silent while the tap is
    // read (held, where the backend holds tapped streams, under the tap's
    // name), and the caller's cycle, which writes what the tap hears into
    // the device on the backend's audio thread.

    // How a processing stream runs: told before its first cycle.
    struct ProcessingStream {
        double sampleRate = 0;
        // The frames of a cycle now, and the most one may ever carry (the
        // cycle length may change while it runs, where other programs set
        // it).
        std::int64_t bufferFrames = 0;
        std::int64_t largestBufferFrames = 0;
        // The tap's channels, which each cycle's input carries.
        std::uint32_t tapChannels = 0;
    };

    struct ProcessingRequest {
        std::string application; // its identifier
        std::string name;        // the tap's, which its hold goes by
        std::vector<ProcessID> processes;
        // The device whose stream the tap takes (the application's audio as
        // it plays there, every channel); empty: a stereo mixdown of its
        // streams wherever they play. A device stream the backend refuses
        // becomes the mixdown.
        std::string streamOf;
        std::string device; // the UID of the device it plays into
        // The cycle length asked for, kept within what the device allows;
        // none: the device keeps its own.
        std::optional<std::int64_t> bufferFrames;
        // Told the rate as soon as it is known (also when a later step
        // then fails).
        std::function<void(double sampleRate)> rateKnown;
        // Told how the stream runs, before its first cycle.
        std::function<void(const ProcessingStream&)> beforeStart;
        // Told, never on the audio thread, the most frames the cycles may
        // carry from now on as far as the backend can tell ahead of them:
        // each time that grows, before such a cycle comes wherever the
        // backend hears of it first (a device that announces its new cycle
        // length; the longest quantum a graph's settings allow). What a
        // longer cycle first writes is made ready then, so the audio thread
        // never takes a page fault for it.
        std::function<void(std::int64_t frames)> longerCycles;
        DispatchQueue queue;
        AudioCycleFunction cycle;
    };

    // What startProcessing made, or where it stopped (having undone what it
    // made before).
    struct Processing {
        enum class Failure { none, tap, device, sampleRate, tapStream, cycle, isolation, start };
        Failure failure = Failure::none;
        std::int32_t code = 0; // the backend's reason, for the log
        std::uint64_t id = 0;  // what stopProcessing takes; 0 when it failed
        bool mixdown = false;  // the tap is a stereo mixdown
        // The backend's numbers for the tap and the private device it plays
        // through, for the log.
        std::uint32_t tapNumber = 0;
        std::uint32_t deviceNumber = 0;
        // The cycle length: whether it was chosen (the step was reached),
        // before, as asked (within the device's range) and after, and
        // whether the ask was taken.
        bool bufferChosen = false;
        std::int64_t bufferFramesBefore = 0;
        std::optional<std::int64_t> bufferFramesAsked;
        bool bufferTaken = false;
        ProcessingStream stream;
    };
    virtual Processing startProcessing(const ProcessingRequest& request) = 0;
    // Stops the cycle, then removes the private device, then the tap.
    virtual void stopProcessing(std::uint64_t id) = 0;

    // ---- output groups
    // A device every program sees, which plays to each of its members; the
    // first member's clock leads and the others follow it.
    struct CombinedOutput {
        std::string uid;
        std::string name;
        std::vector<std::string> members; // device UIDs
    };
    struct MadeDevice {
        DeviceID device = 0; // 0 when none was made
        std::int32_t refusal = 0; // the backend's reason when none was (for the user and the log)
    };
    virtual MadeDevice makeCombinedOutput(const CombinedOutput& output) = 0;
    // The backend's reason when it did not remove the device; 0 when it did.
    virtual std::int32_t removeCombinedOutput(DeviceID device) = 0;

    // ---- capturing applications' audio
    // Whether this process may capture the audio of other applications: a
    // private capture of them all can be made, and has channels.
    virtual bool captureAllowed() = 0;
    // Where the audio system asks the user before a capture, this raises
    // its question: a private capture of every application into a private
    // device runs for `seconds` (blocking the caller), then all of it is
    // undone in reverse order. Keeps nothing and reports nothing.
    virtual void askCapturePermission(double seconds) = 0;

    // ---- what changes
    enum class Change {
        deviceList,
        processList,
        defaultOutput,
        defaultInput,
        alertSounding,
        deviceSampleRate,     // of `object`, a device
        deviceAlive,          // of `object`, a device
        deviceOutputChannels, // of `object`, a device
        processPlaying,       // of `object`, a process
        processDevices,       // of `object`, a process: the devices it plays to
    };
    // Runs `changed` on `queue` each time `what` changes (the first five:
    // `object` is not read); answers the token stopObserving takes, 0 when
    // the backend took no observer.
    virtual std::uint64_t observe(Change what, ObjectID object, DispatchQueue queue, std::function<void()> changed) = 0;
    virtual void stopObserving(std::uint64_t token) = 0;

    // Host time in ticks of one nanosecond.
    virtual std::uint64_t currentHostTime() = 0;

    // ---- streams held for taps
    // The backend's holding of tapped streams (see StreamHolding); none
    // where it holds nothing.
    virtual StreamHolding* streamHolding() { return nullptr; }

    // ---- a process started ahead of need

    // What a tap worker reads of the audio system: the tap it makes (by its
    // name) and the application whose streams that tap takes; both empty
    // for a spare not given an application yet.
    struct WorkerScope {
        std::string tapName;
        std::string bundleID;
    };
    // This process now works as `name` (a spare tap worker given its
    // application, `scope`): a backend whose connection others see by name
    // renames it, one that reads only what a worker needs now reads what
    // this worker does, and it catches up with everything the audio system
    // said before this call, as a connection made now would have read it.
    virtual void workAs(const std::string&, const WorkerScope&) {}
};

} // namespace platform::audio
