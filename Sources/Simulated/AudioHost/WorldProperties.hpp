#pragma once

// The simulated machine's objects as property tables: what a client reads
// and writes of the system object, the audio processes, the taps and the
// devices, and the listeners each client registers, which hear of every
// change the world makes. Its members run under the world's lock.

#include "Simulated/AudioHost/AudioTypes.hpp"
#include "Simulated/AudioHost/WorldClientSink.hpp"
#include "Simulated/AudioHost/WorldDevices.hpp"
#include "Simulated/AudioHost/WorldFaults.hpp"
#include "Simulated/AudioHost/WorldIOProcs.hpp"
#include "Simulated/AudioHost/WorldProcesses.hpp"
#include "Simulated/AudioHost/WorldTaps.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::audio {

class WorldProperties {
public:
    // The parts of the world whose properties clients read and write.
    class Port {
    public:
        virtual ~Port() = default;
        virtual WorldDevices& devices() const = 0;
        virtual const WorldProcesses& processes() const = 0;
        virtual const WorldTaps& taps() const = 0;
        virtual WorldIOProcs& ioProcs() const = 0;
        virtual WorldFaults& faults() const = 0;
        // The world's time, in seconds.
        virtual double now() const = 0;
        // The client's sink; null once it has gone.
        virtual std::shared_ptr<WorldClientSink> sink(ClientID client) const = 0;
    };

    explicit WorldProperties(Port& port) : port_(port) {}

    // ---- property operations of one client ----
    bool has(ClientID client, AudioObjectID object, const AudioObjectPropertyAddress& address) const;
    OSStatus isSettable(ClientID client, AudioObjectID object, const AudioObjectPropertyAddress& address,
        bool& settable) const;
    OSStatus read(ClientID client, AudioObjectID object, const AudioObjectPropertyAddress& address,
        const std::string* qualifier, PropertyValue& value) const;
    OSStatus write(ClientID client, AudioObjectID object, const AudioObjectPropertyAddress& address,
        const PropertyValue& value);
    // How long the next read takes, when the faults make reads slow (0:
    // none); the world waits for it without its lock.
    double takeSlowRead();

    // ---- listeners ----
    OSStatus addListener(ClientID client, std::uint64_t key, AudioObjectID object,
        const AudioObjectPropertyAddress& address);
    void removeListener(ClientID client, std::uint64_t key);
    // A client that ended listens to nothing.
    void forget(ClientID client);
    // Tells each listener of `changed` on `object` that may see the object.
    void notify(AudioObjectID object, const AudioObjectPropertyAddress& changed);
    // The device list changed for every client, or only for `onlyClient`.
    void notifyDeviceList(std::optional<ClientID> onlyClient);

private:
    struct Listener {
        ClientID client = 0;
        std::uint64_t key = 0;
        AudioObjectID object = 0;
        AudioObjectPropertyAddress address;
    };

    OSStatus readSystem(ClientID client, const AudioObjectPropertyAddress& a, const std::string* qualifier,
        PropertyValue& value) const;
    OSStatus readProcess(const WorldProcesses::Process& p, const AudioObjectPropertyAddress& a,
        PropertyValue& value) const;
    OSStatus readTap(const WorldTaps::Tap& t, const AudioObjectPropertyAddress& a, PropertyValue& value) const;
    OSStatus readDevice(const WorldDevices::Device& d, const AudioObjectPropertyAddress& a,
        PropertyValue& value) const;
    OSStatus writeDefault(ClientID client, const AudioObjectPropertyAddress& a, const PropertyValue& value);
    OSStatus writeDevice(ClientID client, WorldDevices::Device& d, const AudioObjectPropertyAddress& a,
        const PropertyValue& value);
    // What a write of a property that cannot be written answers: whether
    // it is there at all, or why not.
    OSStatus notWritable(ClientID client, AudioObjectID object, const AudioObjectPropertyAddress& a) const;
    bool writeRefused(AudioObjectID object, AudioObjectPropertySelector selector) const;
    bool visibleTo(ClientID client, AudioObjectID object) const;
    // The input streams of a device, with the tap of each.
    void inputLayout(const WorldDevices::Device& d, std::vector<std::uint32_t>& channels) const;

    Port& port_;
    std::vector<Listener> listeners_;
};

} // namespace platform::audio
