#pragma once

// The service's one layer over the audio hardware for the system's devices.
//
// It lists devices and reads and writes their properties, describes the
// output topology, watches the device list, the default devices and every
// output device, and reports changes through two callbacks. It also keeps
// the user's per-device settings, global locks and preferred output order
// and holds the hardware to them: maximum volumes, the volume, sample-rate
// and mute locks, hidden devices that must not stay a default, and the
// preferred order when the confirmed output disappears. It switches the
// default devices (with blocking and asynchronous verified switches of the
// default output) and builds the per-device live-status rows, cached for
// half a second.
//
// Devices are named by UID everywhere outside this class; the numeric object
// ID is looked up afresh for each operation. Nothing here throws or logs: a
// failed hardware read yields an empty or neutral value (none, empty, 0,
// false, transport `other`) and a failed write answers false.
//
// Threads: every listener block runs on the state queue given at
// construction (the runtime's serial queue), and the runtime calls the
// operations from that queue too. The live-status list may be asked for
// from any queue. Only the asynchronous verified switch moves its hardware
// work to the manager's own "tolvan.output-io" queue.
//
// The manager must be owned by a std::shared_ptr: listener blocks hold it
// weakly and do nothing once it is gone.

#include "TolvanService/BluetoothInfo.hpp"

#include "TolvanCore/DeviceLiveStatus.hpp"
#include "TolvanCore/DeviceSettings.hpp"
#include "TolvanCore/GlobalLocks.hpp"
#include "TolvanCore/OutputRouteSignature.hpp"

#include "Platform/Audio/AudioHardware.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tolvan {

class TolvanDeviceManager final : public std::enable_shared_from_this<TolvanDeviceManager> {
public:
    using DeviceID = platform::audio::DeviceID;
    using DispatchQueue = platform::audio::DispatchQueue;
    using Transport = DeviceLiveStatus::Transport;

    // UIDs of the private aggregates that tap workers build around their
    // taps; they are never listed, watched or described.
    static constexpr std::string_view tapAggregateUIDPrefix = "com.quorvanetlabs.tolvan.agg.";

    // A Bluetooth device's battery, codec and link quality by device UID;
    // called synchronously, once per Bluetooth device of a rebuilt list.
    using BluetoothLookup = std::function<BluetoothInfo::Details(const std::string& uid)>;

    // The service's lookup for live-status rows. On PipeWire the graph and
    // BlueZ answer (BluetoothInfo::systemDetails). Otherwise the device
    // address is the first non-empty ":"-separated part of the UID with "-"
    // read as ":", lower-cased; the source the program's main chose answers
    // (BluetoothInfo::addressDetails). A UID without such a part has no
    // details.
    BluetoothInfo::Details bluetoothDetails(const std::string& uid) const;
    // That lookup, for liveStatus.
    BluetoothLookup bluetoothLookup() const
    {
        return [this](const std::string& uid) { return bluetoothDetails(uid); };
    }

    // How the manager tells time and waits. Unset members take the defaults:
    // a monotonic clock, sleeping the calling thread, and delayed work on
    // the state queue. Tests give a manual clock so switches run without
    // real waiting.
    struct Timing {
        // Monotonic seconds, for the age of the live-status list.
        std::function<double()> now;
        // Blocks the calling thread (the blocking verified switch).
        std::function<void(double seconds)> sleep;
        // Runs `work` on the state queue after `seconds` (the asynchronous
        // verified switch's polls).
        std::function<void(double seconds, std::function<void()> work)> afterOnStateQueue;
    };

    // Stores the queue and creates "tolvan.output-io"; installs nothing.
    // Reads and changes the devices of `hardware`.
    TolvanDeviceManager(std::shared_ptr<platform::audio::AudioHardware> hardware, DispatchQueue stateQueue,
        Timing timing = {});
    // The audio system it reads.
    platform::audio::AudioHardware& hardware() const { return *hardware_; }
    // Removes the listener blocks it installed.
    ~TolvanDeviceManager();
    TolvanDeviceManager(const TolvanDeviceManager&) = delete;
    TolvanDeviceManager& operator=(const TolvanDeviceManager&) = delete;

    // Set by the runtime before the listeners are installed. Called on the
    // state queue after any device-list, default-device or per-output change,
    // and with the new default output's UID when it changes to a device that
    // has one.
    std::function<void()> onDevicesChanged;
    std::function<void(const std::string& uid)> onDefaultOutputChanged;

    // Owned by the runtime and used on the state queue only. While a
    // user-requested output switch is in flight the preferred order is not
    // enforced; the confirmed session output keeps the preferred order away
    // while it is available.
    bool manualOutputSelectionPending = false;
    std::optional<std::string> sessionOutputUID;

    // ---- life -----------------------------------------------------------

    // The three system listeners (device list, default output, default
    // input); then `refreshOutputListeners` adds the per-output ones.
    void installListeners();
    // Diffs the per-output listeners against the current output topology:
    // devices that went (or came back under another object) lose their
    // blocks, new ones get three (rate, alive, stream configuration).
    void refreshOutputListeners();
    // The next live-status request reads every device afresh.
    void invalidateDeviceCache();

    // ---- queries ----------------------------------------------------------

    // None when the list cannot be read; empty when it holds no device.
    std::optional<std::vector<DeviceID>> readDeviceIDs() const;
    // A device's UID as read now (see deviceUID for the one read once) and
    // its name; none on failure.
    std::optional<std::string> readUID(DeviceID id) const;
    std::optional<std::string> name(DeviceID id) const;
    std::optional<DeviceID> deviceID(const std::string& forUID) const;
    // A device object's UID, read once per object: an object keeps its UID
    // for as long as it lives, and status replies ask for the device of
    // every application that plays. Forgotten with the device cache (the
    // device list changed, the audio host came back).
    std::optional<std::string> deviceUID(DeviceID of) const;
    std::set<std::string> relatedUIDs(DeviceID of) const;
    // Channels of the output (`input` false) or input stream configuration.
    std::int64_t channelCount(DeviceID of, bool input) const;
    Transport transport(DeviceID of) const;
    std::optional<DeviceID> defaultDevice(bool input) const;
    std::optional<DeviceID> systemSoundEffectsDevice() const;
    // The mean of the volume scalars on elements 0 to 4, else the virtual
    // main volume, else none.
    std::optional<double> volume(DeviceID of) const;
    std::optional<double> sampleRate(DeviceID of) const;
    // Whether the device's output is muted; none when it cannot tell.
    std::optional<bool> muted(DeviceID of) const;
    // Every output device by UID (Bluetooth ones also while they report no
    // output channels), tap-worker aggregates left out.
    std::map<std::string, OutputRouteSignature> outputTopology() const;

    // ---- writes (true when the hardware accepted) ------------------------

    // Clamped to 0...1 (not a number: 0) and capped by the device's maximum
    // volume, then written to every volume element, else the virtual main
    // volume.
    bool setVolume(DeviceID of, double to);
    bool setMuted(DeviceID id, bool muted);
    bool setSampleRate(DeviceID of, double to);

    // ---- default devices ---------------------------------------------------

    // A hidden device is refused (false) without writing.
    bool setDefaultDevice(DeviceID id, bool input);
    bool setSystemSoundEffectsDevice(DeviceID id);
    // Blocks the calling queue until the default output reads back as `uid`
    // (true) or the attempts are used up: 50 for Bluetooth and AirPlay
    // targets, 20 otherwise, 0.2 s apart.
    bool setDefaultOutputVerified(const std::string& uid);
    // The same without blocking: hardware work on "tolvan.output-io",
    // decisions and the completion on the state queue (or at once on the
    // calling queue when the switch ends before its request). Up to 500
    // polls 0.02 s apart; a false `isCurrent()` ends it with false.
    void setDefaultOutputVerifiedAsync(const std::string& uid, std::function<bool()> isCurrent,
        std::function<void(bool)> completion);
    // Moves the default output to the first available preferred output when
    // the confirmed session output is gone.
    void enforcePreferredOrder();
    // Moves the default output, input and alert device off hidden devices.
    void enforceHiddenDevices();

    // ---- live status -------------------------------------------------------

    // One row per input-only device and one per distinct output name; the
    // list is served from the cache while it is under 0.5 s old.
    std::vector<DeviceLiveStatus> liveStatus(const BluetoothLookup& bluetoothInfo,
        const std::optional<std::vector<DeviceID>>& deviceIDs = std::nullopt);

    // ---- settings and locks -------------------------------------------------

    // Replaces the per-device settings (one record per UID; of duplicates the
    // first is kept) and invalidates the live-status cache.
    void updateSettingsOnly(const std::vector<DeviceSettings>& settings);
    // Takes the configuration's settings, locks and preferred order,
    // captures lock values the first time a lock is on, then enforces the
    // maximum volumes and the preferred order.
    void apply(const std::vector<DeviceSettings>& settings, const GlobalLocks& locks,
        const std::vector<std::string>& preferred);
    void enforceMaxVolumes();
    void enforceLocks();
    // The sample-rate lock holds `rate` for the device from now on.
    void rememberSampleRateLock(const std::string& uid, double rate);
    // The output level the volume lock holds; none: not held (state queue).
    void setLockedVolume(std::optional<double> level);
    std::optional<double> lockedVolume() const;

    GlobalLocks locks() const { return locks_; }
    const std::vector<std::string>& preferredOrder() const { return preferredOrder_; }

private:
    // What the manager observes of one output device (the audio
    // interface's observer tokens).
    struct OutputListenerEntry {
        std::string uid;
        std::vector<std::uint64_t> listeners;
    };
    // The live-status cache; shared with the asynchronous switch's steps so
    // they can mark it stale without holding the manager.
    struct StatusCache {
        std::mutex lock; // cacheLock
        std::vector<DeviceLiveStatus> list;
        double builtAt = -std::numeric_limits<double>::infinity(); // the distant past
        // Counts invalidations, so a list whose reads began before one is
        // never stored as fresh.
        std::uint64_t generation = 0;
        void invalidate();
    };

    void deviceListChanged();
    void defaultOutputChanged();
    void devicesChanged();
    bool isHidden(const std::string& uid) const;
    std::optional<DeviceSettings> settingsFor(const std::string& uid) const;
    std::map<std::string, DeviceSettings> settingsSnapshot() const;
    std::optional<std::string> defaultOutputUID() const;
    std::vector<DeviceID> visibleCandidates(bool input) const;
    DeviceLiveStatus describe(DeviceID id, const std::string& uid, const std::string& name,
        const std::map<std::string, DeviceSettings>& settings, std::optional<DeviceID> defaultOutput,
        std::optional<DeviceID> defaultInput, const BluetoothLookup& bluetoothInfo) const;

    std::shared_ptr<platform::audio::AudioHardware> hardware_;
    DispatchQueue stateQueue_;
    DispatchQueue outputIOQueue_;
    Timing timing_;

    std::map<std::string, DeviceSettings> settings_;
    mutable std::mutex settingsLock_;
    GlobalLocks locks_ = GlobalLocks::none();
    std::vector<std::string> preferredOrder_;
    std::optional<double> lockedVolume_;
    std::map<std::string, double> lockedSampleRate_;

    std::shared_ptr<StatusCache> cache_;
    // Device objects' UIDs as read (see deviceUID).
    mutable std::mutex uidsLock_;
    mutable std::map<DeviceID, std::string> uids_;
    std::uint64_t uidsGeneration_ = 0; // counts the times they were forgotten

    std::mutex listenersLock_;
    std::vector<std::uint64_t> systemListeners_;
    std::map<DeviceID, OutputListenerEntry> outputListeners_;
};

} // namespace tolvan
