#pragma once

// The hardware layer answered by the user's PipeWire graph.
//
// Devices are the graph's Audio/Sink, Audio/Source and Audio/Duplex nodes
// (UID = node.name); defaults come from the session manager's "default"
// metadata; processes are the client processes that own audio stream nodes.
// A device's volume and mute are those of its sound card's active route
// where it has one (the hardware mixer), else the node's own Props.
//
// Processing an application's streams into a device holds its processes'
// streams on a silent node of ours (the "hold" sink, moved there through the
// streams' target.object metadata), and the caller's cycle is a filter node
// in the graph whose inputs are linked to that hold sink's monitor and whose
// outputs are linked to the device, so one graph cycle runs tap → chain →
// device on PipeWire's data thread. The process that keeps the hold sinks
// (the service, see Options::holdsTappedStreams) is not the one that runs
// the cycle (a tap worker): when a worker dies its application's streams
// stay on the silent hold sink, and only a clean release (or the keeper
// stopping) lets them go back to their device. A hold sink outlives a keeper that is killed, so its
// streams stay silent until the next keeper takes it over. A new stream of an
// application whose tap holds its streams (a restarted application) goes to
// that hold sink as soon as the keeper sees it. A held stream plays, as far as anyone asks, to the
// device its tap plays it to, or, once another tool sent it to another
// device while tapped, to that device (where it stays held until a tap that
// plays there takes it); one that another tool moves elsewhere than to a
// device is left where the user put it (and reported there) until it is
// sent to a device again.
//
// Output groups are sinks of ours that everyone sees and that play to each
// member device.
//
// The keeper also sends the system's alert sounds to the device chosen for
// them (see AlertSounds) and holds the rates set for devices (see
// ForcedRates).
//
// A session manager that goes away takes the streams' targets with it: each
// stream is judged anew when the next one is there. A daemon that goes away
// takes everything: see reachable().

#include "Platform/Audio/AudioHardware.hpp"
#include "Platform/Audio/StreamHolding.hpp"
#include "Platform/Desktop/DesktopFollower.hpp"
#include "Platform/Desktop/Workspace.hpp"
#include "Platform/PipeWire/GraphProperties.hpp"
#include "Platform/PipeWire/ProcessTable.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>


namespace platform::pipewire {

// The log line of an audio thread that runs without real-time priority,
// true to why: rtkit installed but refusing it, or not installed at all.
std::string realTimeRefusalLine(bool rtkitInstalled);
// Whether rtkit, which grants real-time priority to a user's threads, is
// installed: its system bus service or its daemon lies in one of `places`.
bool rtkitInstalled(const std::vector<std::filesystem::path>& places = {
    "/usr/share/dbus-1/system-services/org.freedesktop.RealtimeKit1.service",
    "/usr/libexec/rtkit-daemon", "/usr/lib/rtkit/rtkit-daemon"});
// Set by the service in its environment (so its tap workers inherit it) to
// "realtime" or "refused": what its own audio thread was granted. A worker
// refused the same as the service says nothing more; the service has said it.
inline constexpr const char* serviceAudioThreadVariable = "TOLVAN_SERVICE_AUDIO_THREAD";

class PipeWireHardware final : public audio::AudioHardware, public audio::StreamHolding, public desktop::Workspace {
public:
    struct Options {
        // Where lines about malformed graph objects and a lost connection go.
        std::function<void(const std::string& line)> log;
        // This process keeps the hold sinks of every tap in the graph.
        bool holdsTappedStreams = false;
        // How a binary is matched with its desktop entry (unset: the XDG folders).
        DesktopEntryLookup desktopEntry;
        // Set: the frontmost application and sleep and wake come from the
        // desktop follower it makes (the service's DesktopWorkspace: the
        // frontmost application from the desktop application's reports where
        // no display can be reached); otherwise this backend reports neither.
        desktop::DesktopFollower::Maker followDesktop;
        // What the connection is called among the graph's clients
        // (`application.name`); empty: PipeWire's default, the program's name.
        std::string clientName;
        // The applications the keeper holds from its first look at the graph
        // until their taps take them (or it lets them go): those the user
        // muted or turned down, held at their level, and those it cannot
        // play as set without their taps, held silent: what only a tap
        // does, or a stream heard on a device other than the one chosen
        // (see StreamHolds::holdFromTheStart). Asked at each first look: as
        // the keeper starts, and once the daemon is back after it
        // restarted, when every tap is made anew as at a start.
        struct HeldFromTheStart {
            std::string tapName;
            std::string bundleID;
            float gain = 1.0f; // the gain of its fader
            bool muted = false;
            bool tapOnly = false; // an effect chain, Steady Volume
            std::string device;   // the device chosen for it (its node name); empty for the default output
        };
        std::function<std::vector<HeldFromTheStart>()> heldFromTheStart;
        // Where the keeper records the hold sinks it keeps, so that a later
        // run takes over those it left and no other (see StreamHolds::recordIn),
        // and its tap workers know them from nodes that take their names (see
        // StreamHolds::followRecordIn); empty: nowhere, and no hold sink is
        // taken over, nor, in another process than the keeper, ever used.
        std::filesystem::path holdRecord;
        // The keeper: the path of its tap workers' program, whose processes
        // of an earlier run it takes for its own (see
        // GraphMirror::workerProgram). A worker takes its own program's.
        std::filesystem::path workerProgram;
        // How the process table is read about the graph's clients (unset:
        // /proc); asked once per process while it has nodes in the graph.
        ProcessTable::Lookups processTable;
        // Set in a tap worker (empty in a spare until workAs): this process
        // reads only what that worker's tap needs of the graph (its filter
        // and those of its replacements, its hold sinks, its application's
        // streams and their clients, the devices, and of every other stream
        // only what says whose it is: see WorkerView), never a copy of the
        // whole graph, which would grow with every application and device.
        // Unset: the whole graph.
        std::optional<audio::AudioHardware::WorkerScope> workerScope;
    };

    // Nothing when no PipeWire daemon answers.
    static std::shared_ptr<PipeWireHardware> connect(Options options);
    ~PipeWireHardware() override;
    PipeWireHardware(const PipeWireHardware&) = delete;
    PipeWireHardware& operator=(const PipeWireHardware&) = delete;

    // Whether the daemon is connected. One that goes away is connected to
    // again by the backend itself once one answers (tried after pauses
    // doubling from a quarter second up to a second): the
    // listeners hear every device and process go, and come back, and this
    // process's processing, output groups' sinks and hold sinks go with the
    // daemon (an output group is made anew by making it again).
    bool reachable() override;
    // The graph keeps no alert-sound device (the keeper routes the event
    // sounds while it runs), its taps carry the streams at their own level,
    // and its nodes name their Bluetooth address and codec.
    audio::AudioCapabilities capabilities() const override;
    // From the rates the device node offers and a rate PipeWire's settings
    // force on every device.
    std::optional<std::string> sampleRateRefusal(audio::DeviceID device, double rate) override;
    // From the device node and its device.
    std::optional<BluetoothEndpoint> bluetoothEndpoint(const std::string& uid) override;
    // The devices and the application streams, read from the mirror of
    // the graph (see the class comment for what each is in the graph).
    std::optional<std::vector<audio::DeviceID>> devices() override;
    std::optional<std::string> deviceUID(audio::DeviceID device) override;
    std::optional<std::string> deviceName(audio::DeviceID device) override;
    std::optional<DeviceTransport> deviceTransport(audio::DeviceID device) override;
    std::optional<std::int64_t> deviceChannels(audio::DeviceID device, Direction direction) override;
    std::optional<std::vector<std::int64_t>> deviceStreamChannels(audio::DeviceID device, Direction direction) override;
    std::optional<double> deviceSampleRate(audio::DeviceID device) override;
    // Only the keeper forces a rate, and only one the device runs at.
    bool setDeviceSampleRate(audio::DeviceID device, double rate) override;
    std::optional<bool> deviceAlive(audio::DeviceID device) override;
    std::optional<std::vector<audio::DeviceID>> relatedDevices(audio::DeviceID device) override;
    // A device node's volume and mute are its sound card route's where it
    // has one, else its own Props; output groups and private devices have
    // neither.
    bool hasVolume(audio::DeviceID device) override;
    std::optional<double> deviceVolume(audio::DeviceID device) override;
    bool setDeviceVolume(audio::DeviceID device, float volume) override;
    std::optional<bool> deviceMuted(audio::DeviceID device) override;
    bool setDeviceMuted(audio::DeviceID device, bool muted) override;
    std::optional<audio::DeviceID> defaultDevice(Direction direction) override;
    bool setDefaultDevice(audio::DeviceID device, Direction direction) override;
    std::optional<audio::DeviceID> alertDevice() override;
    bool setAlertDevice(audio::DeviceID device) override;
    std::optional<bool> alertSounding() override;
    std::optional<audio::DeviceID> deviceWithUID(const std::string& uid) override;
    std::optional<std::vector<audio::ProcessID>> processes() override;
    std::optional<std::int32_t> processPID(audio::ProcessID process) override;
    std::optional<std::string> processBundleID(audio::ProcessID process) override;
    std::optional<std::vector<audio::DeviceID>> processOutputDevices(audio::ProcessID process) override;
    std::optional<bool> processPlaying(audio::ProcessID process) override;
    std::optional<bool> processRecording(audio::ProcessID process) override;
    std::optional<bool> processFollowsDefaultOutput(audio::ProcessID process) override;
    std::optional<bool> processOutputMovedAway(audio::ProcessID process) override;
    std::optional<bool> processOutputSentElsewhere(audio::ProcessID process) override;
    std::optional<OutputMoves> processOutputMoves() override;
    std::uint64_t observe(Change what, audio::ObjectID object, audio::DispatchQueue queue,
        std::function<void()> changed) override;
    void stopObserving(std::uint64_t token) override;
    // A private tap of the processes, held on a silent node of ours while
    // it runs, read by a filter node of ours that plays into the device:
    // one graph cycle runs tap, caller's cycle and device. The cycle length
    // is the graph's quantum, never one asked for.
    Processing startProcessing(const ProcessingRequest& request) override;
    void stopProcessing(std::uint64_t id) override;
    // A sink of ours that everyone sees and that plays to each member.
    MadeDevice makeCombinedOutput(const CombinedOutput& output) override;
    std::int32_t removeCombinedOutput(audio::DeviceID device) override;
    // The graph asks no permission to record: any connected client may.
    bool captureAllowed() override;
    void askCapturePermission(double seconds) override;

    std::uint64_t currentHostTime() override;

    // ---- the workspace (desktop::Workspace)
    // The running applications are the processes with streams in the
    // graph; the frontmost application and sleep and wake come from the
    // desktop follower (Options::followDesktop), without one nothing.
    std::vector<desktop::RunningApplication> runningApplications() override;
    std::optional<desktop::RunningApplication> frontmostApplication() override;
    std::optional<std::vector<desktop::WindowInfo>> windowList() override;
    std::int32_t responsiblePID(std::int32_t pid) override;
    std::uint64_t addObserver(desktop::WorkspaceNotification name, desktop::DispatchQueue queue,
        desktop::WorkspaceObserverBlock block) override;
    void removeObserver(std::uint64_t token) override;
    bool wantsFrontmostReports() override;
    std::optional<std::int32_t> reportedFrontmostProcess() override;
    desktop::FrontmostReport reportFrontmost(std::int32_t pid) override;

    // The holds are this process's when it keeps them (Options::holdsTappedStreams).
    audio::StreamHolding* streamHolding() override { return this; }
    std::vector<std::string> heldTaps() override;
    bool heldFromTheFirstLook(const std::string& tapName) override;
    std::uint64_t observeHolds(audio::DispatchQueue queue, std::function<void()> changed) override;
    void stopObservingHolds(std::uint64_t token) override;
    void releaseHeldStreams(const std::string& tapName) override;
    void keepHolds(const std::vector<std::string>& tapNames) override;
    void holdSilent(const std::vector<SilentHold>& applications) override;
    void prepareHold(const std::string& tapName, const std::string& bundleID, const std::string& deviceUID) override;
    void dropPreparedHold(const std::string& tapName) override;
    bool waitUntilSilent(const std::vector<SilentHold>& applications, double seconds) override;
    std::optional<bool> tapHasItsStreams(const std::string& tapName) override;
    void declineMoves(const std::string& tapName) override;
    void tapsTakenOver() override;
    void endHolds() override;
    bool leaveHoldsForTheNextRun() override;
    std::optional<bool> playUntilSucceeded(double seconds) override;
    void keepLevelAsLetGo(float volume, bool muted) override;
    void chainLoading(bool loading) override;
    void workAs(const std::string& name, const WorkerScope& scope) override;

    // How many of the graph's objects this process holds a copy of (see
    // GraphMirror::objectCount), once what the daemon said before this call
    // is read and judged.
    std::size_t mirroredObjects();
    // How many of their properties it holds, read so.
    std::size_t mirroredProperties();

    struct Impl;

private:
    explicit PipeWireHardware(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<desktop::DesktopFollower> desktop_;
};

} // namespace platform::pipewire
