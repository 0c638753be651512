#pragma once

// The simulated machine's devices: the hardware that world commands add,
// change and remove, the aggregate devices clients make of them, the
// default devices, and how their streams are laid out. Its members run
// under the world's lock.

#include "Simulated/AudioHost/AggregateDeviceDescription.hpp"
#include "Simulated/AudioHost/AudioTypes.hpp"
#include "Simulated/AudioHost/CATapDescription.hpp"
#include "Simulated/AudioHost/DeviceSpec.hpp"
#include "Simulated/AudioHost/ProcessSpec.hpp"
#include "Simulated/AudioHost/WorldClientSink.hpp"
#include "Simulated/AudioHost/WorldFaults.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::audio {

class WorldDevices {
public:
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
        // This cycle's output, as the world's audio cycle mixed it.
        std::vector<float> mix;
    };

    // (physical device, channels) per stream
    using Layout = std::vector<std::pair<AudioObjectID, std::uint32_t>>;
    // The tap of an aggregate's input stream by its UUID (null: none).
    using TapLookup = std::function<const CATapDescription*(const std::string& uuid)>;

    enum class DefaultRole { output, input, systemOutput };

    // What the devices need of the rest of the world.
    class Port {
    public:
        virtual ~Port() = default;
        virtual AudioObjectID newObjectID() = 0;
        virtual bool refused(WorldFaults::Operation operation) const = 0;
        virtual void propertyChanged(AudioObjectID object, const AudioObjectPropertyAddress& address) = 0;
        // The device list changed for every client, or only for the one
        // client that sees a private aggregate.
        virtual void deviceListChanged(std::optional<ClientID> onlyClient) = 0;
        // The processes that follow the default output hear it moved.
        virtual void defaultOutputChanged() = 0;
        // A device object is gone: its IOProcs and its recording end.
        virtual void deviceGone(AudioObjectID device) = 0;
    };

    explicit WorldDevices(Port& port) : port_(port) {}

    // ---- world commands (throw WorldError) ----
    AudioObjectID add(const DeviceSpec& spec);
    void remove(const std::string& uid);
    // The same device under a new object ID (as after a reconnection).
    AudioObjectID replace(const std::string& uid);
    void setVolume(const std::string& uid, float volume);
    void setMute(const std::string& uid, bool muted);
    void setSampleRate(const std::string& uid, double rate);
    void setChannels(const std::string& uid, bool input, std::uint32_t channels);
    void setAlive(const std::string& uid, bool alive);
    // A default device chosen by the user or the system (no fault applies).
    void setDefault(DefaultRole role, const std::string& uid);

    // ---- aggregate devices of clients ----
    OSStatus createAggregate(ClientID client, const AggregateDeviceDescription& description,
        std::uint32_t bufferFrames, AudioObjectID& device);
    OSStatus destroyAggregate(ClientID client, AudioObjectID device);
    // The private aggregates of a client that ended go with it.
    void removePrivateAggregatesOf(ClientID client);

    // ---- default devices ----
    AudioObjectID defaultOutput() const { return defaultOutput_; }
    AudioObjectID defaultInput() const { return defaultInput_; }
    AudioObjectID systemOutput() const { return systemOutput_; }
    // Makes `device` the default of `role` and tells the listeners.
    void chooseDefault(DefaultRole role, AudioObjectID device);
    // A default-output write that lands late: `device` becomes the default
    // output once the world's time reaches `at`.
    void chooseDefaultOutputAt(double at, AudioObjectID device);
    void applyPendingDefaults(double now);

    // ---- lookups ----
    static bool visible(ClientID client, const Device& d)
    {
        return !d.aggregate || !d.description.isPrivate || d.owner == client;
    }
    const std::map<AudioObjectID, Device>& all() const { return devices_; }
    std::map<AudioObjectID, Device>& all() { return devices_; }
    const Device* find(AudioObjectID id) const;
    Device* find(AudioObjectID id);
    const Device* byUID(const std::string& uid) const;
    Device* byUID(const std::string& uid);
    // The device (not an aggregate) with `uid`; throws WorldError if none.
    Device& require(const std::string& uid);
    const Device& require(const std::string& uid) const;

    // ---- topology ----
    // The physical output streams of a device, through aggregates.
    void outputLayout(AudioObjectID id, Layout& out, int depth = 0) const;
    static std::uint32_t totalChannels(const Layout& layout);
    // Input streams of a device: subdevice inputs, then (aggregates) taps;
    // `streamTaps` holds each stream's tap (null for a device input).
    void inputLayout(const Device& d, const TapLookup& taps, std::vector<std::uint32_t>& channels,
        std::vector<const CATapDescription*>& streamTaps) const;
    // A tap's channels: 2 for a mixdown, else those of its device's output.
    std::uint32_t tapChannels(const CATapDescription& tap) const;
    double rate(const Device& d) const;
    // The devices a process plays to: those it names, or the default output.
    std::vector<AudioObjectID> devicesOf(const ProcessSpec& process) const;

    // ---- volume ----
    bool hasVolumeElement(const Device& d, AudioObjectPropertyElement element) const;
    float channelGain(const Device& d, std::uint32_t channel) const;

private:
    struct PendingDefault {
        double at = 0;
        AudioObjectID device = 0;
    };

    Device& insert(Device&& d);
    // By object alone: the device may have been moved from already.
    void erase(AudioObjectID id);
    void removeObject(AudioObjectID id);
    void inputLayout(const Device& d, const TapLookup& taps, std::vector<std::uint32_t>& channels,
        std::vector<const CATapDescription*>& streamTaps, int depth) const;
    void setDefault(AudioObjectID& slot, AudioObjectID value, AudioObjectPropertySelector selector);
    AudioObjectID firstDeviceWith(bool input, AudioObjectID except) const;

    Port& port_;
    std::map<AudioObjectID, Device> devices_;
    // The devices' UIDs (each names one device), so that the lookups every
    // cycle makes for every process and aggregate cost nothing per device.
    // Kept by insert and erase, the only ways devices change.
    std::map<std::string, AudioObjectID, std::less<>> idsByUID_;
    AudioObjectID defaultOutput_ = 0, defaultInput_ = 0, systemOutput_ = 0;
    std::vector<PendingDefault> pendingDefaults_;
};

} // namespace platform::audio
