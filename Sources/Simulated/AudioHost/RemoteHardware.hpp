#pragma once

// The hardware layer answered by the audio host over its socket: the same
// interface as the in-process world, so code above cannot tell them apart.
// One connection is one client of the host's world; closing it (or the
// process ending) removes the client's IOProcs, taps and private aggregates.
// When the host goes away, every call fails as "not running" until
// `reachable()` finds it back: the connection is then made anew and the
// property listeners and workspace observers are registered again (IOProcs,
// taps and aggregates are the host's and are gone with it).

#include "Platform/Audio/StreamHolding.hpp"
#include "Simulated/AudioHost/PropertyHardware.hpp"
#include "Simulated/AudioHost/HoldObservers.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform::audio {

class RemoteHardware final : public PropertyHardware, public StreamHolding {
public:
    // Throws kelmar::ControlTransport::TransportError (cannotConnect).
    static std::shared_ptr<RemoteHardware> connect(const std::filesystem::path& socketPath);
    ~RemoteHardware() override;

    bool isConnected() const;
    // Connects again when the connection is gone (at most once a second).
    bool reachable() override;
    // A world command ({"op": "world.…", …}); answers the host's result.
    // Throws WorldError with the host's message, TransportError when the host is gone.
    nlohmann::json command(const nlohmann::json& request);
    // Events the host sends for its other stand-ins ({"event": NAME, …}) go to
    // the handler set for NAME, on the connection's reader thread and in the
    // order the host sent them. A handler must not wait for this connection.
    void setEventHandler(const std::string& event, std::function<void(const nlohmann::json& message)> handler);
    // Called once per connection on its reader thread when it ends (the
    // host went away or this object is being destroyed).
    void setClosedHandler(std::function<void()> handler);

    // Those of the simulated machine (World::capabilities).
    AudioCapabilities capabilities() const override;
    std::optional<std::string> sampleRateRefusal(AudioObjectID, double) override { return std::nullopt; }
    std::optional<BluetoothEndpoint> bluetoothEndpoint(const std::string&) override { return std::nullopt; }
    bool hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) override;
    OSStatus isPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress& address, bool& settable) override;
    OSStatus getProperty(AudioObjectID object, const AudioObjectPropertyAddress& address, const std::string* qualifier,
        PropertyValue& value) override;
    OSStatus setProperty(AudioObjectID object, const AudioObjectPropertyAddress& address,
        const PropertyValue& value) override;
    OSStatus addPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address, DispatchQueue queue,
        const AudioObjectPropertyListenerBlock& block) override;
    OSStatus removePropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
        const DispatchQueue& queue, const AudioObjectPropertyListenerBlock& block) override;
    OSStatus createProcessTap(const CATapDescription& description, AudioObjectID& tap) override;
    OSStatus destroyProcessTap(AudioObjectID tap) override;
    OSStatus createAggregateDevice(const AggregateDeviceDescription& description, AudioObjectID& device) override;
    OSStatus destroyAggregateDevice(AudioObjectID device) override;
    OSStatus createIOProcIDWithBlock(AudioDeviceIOProcID& procID, AudioObjectID device, DispatchQueue queue,
        AudioDeviceIOBlock block) override;
    OSStatus destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID procID) override;
    OSStatus start(AudioObjectID device, AudioDeviceIOProcID procID) override;
    OSStatus stop(AudioObjectID device, AudioDeviceIOProcID procID) override;
    std::uint64_t currentHostTime() override;
    std::vector<RunningApplication> runningApplications() override;
    std::optional<RunningApplication> frontmostApplication() override;
    std::optional<std::vector<WindowInfo>> windowList() override;
    std::int32_t responsiblePID(std::int32_t pid) override;
    std::uint64_t addObserver(WorkspaceNotification name, DispatchQueue queue,
        WorkspaceObserverBlock block) override;
    void removeObserver(std::uint64_t token) override;
    // A tap whose client ended while reading it stays held in the host.
    StreamHolding* streamHolding() override { return this; }
    // Told again to a host that restarted.
    void keepTapsHeld() override;
    std::vector<std::string> heldTaps() override;
    std::uint64_t observeHolds(DispatchQueue queue, std::function<void()> changed) override;
    void stopObservingHolds(std::uint64_t token) override;
    void releaseHeldStreams(const std::string& tapName) override;
    void holdSilent(const std::vector<SilentHold>& applications) override;
    void endHolds() override;

    struct Impl;

private:
    RemoteHardware(std::filesystem::path socketPath, std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> connection() const;
    void registerAgain(const std::shared_ptr<Impl>& fresh);

    const std::filesystem::path socketPath_;
    mutable std::mutex mutex_; // the fields below
    std::shared_ptr<Impl> impl_;
    std::chrono::steady_clock::time_point lastAttempt_{};
    // What the host must be told again after a new connection.
    std::map<std::uint64_t, std::pair<AudioObjectID, AudioObjectPropertyAddress>> listeners_;
    std::map<std::uint64_t, WorkspaceNotification> observers_;
    bool keepsTapsHeld_ = false;
    HoldObservers holdObservers_;
};

// Follows the host's peripherals (see HostPeripherals) for as long as the
// answer lives: `handler` gets each event named `event`, on the connection's
// reader thread. When the host goes away `gone` runs there, and the host is
// tried again once a second until it is back, which then tells its whole
// state anew. Throws kelmar::ControlTransport::TransportError when the host
// cannot be reached at first.
std::shared_ptr<void> followHostPeripherals(const std::filesystem::path& socketPath, const std::string& event,
    std::function<void(const nlohmann::json& message)> handler, std::function<void()> gone);

} // namespace platform::audio
