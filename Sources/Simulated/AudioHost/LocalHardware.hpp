#pragma once

// The hardware layer answered by a world in this process: one client of the
// world. Tests run the world's clock by hand (World::runCycle / advance), so
// every cycle, listener and IOProc is deterministic.

#include "Platform/Audio/StreamHolding.hpp"
#include "Simulated/AudioHost/PropertyHardware.hpp"
#include "Simulated/AudioHost/HoldObservers.hpp"
#include "Simulated/AudioHost/World.hpp"

#include <memory>

namespace platform::audio {

class ClientTables;

class LocalHardware final : public PropertyHardware, public StreamHolding {
public:
    explicit LocalHardware(std::shared_ptr<World> world);
    ~LocalHardware() override;

    World& world() { return *world_; }
    ClientID client() const { return client_; }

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
    // A tap whose client ended while reading it stays held (World::holdTapsOfEndedClients).
    StreamHolding* streamHolding() override { return this; }
    void keepTapsHeld() override;
    std::vector<std::string> heldTaps() override;
    std::uint64_t observeHolds(DispatchQueue queue, std::function<void()> changed) override;
    void stopObservingHolds(std::uint64_t token) override;
    void releaseHeldStreams(const std::string& tapName) override;
    void holdSilent(const std::vector<SilentHold>& applications) override;
    void endHolds() override;

private:
    std::shared_ptr<World> world_;
    HoldObservers holdObservers_;
    std::shared_ptr<ClientTables> tables_;
    ClientID client_ = 0;
};

} // namespace platform::audio
