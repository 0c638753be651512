#pragma once

// What a new default output and a change of the devices lead to: workers
// refreshed, remembered device settings and lanes restored, a reconnected
// output followed, and the input kept off an output-only headset. Keeps the
// default output last handled and the outputs as the last device pass found
// them, against which the next one is compared.
//
// Lives on the runtime's state queue.

#include "TolvanService/RuntimeEnvironment.hpp"

#include "TolvanCore/OutputTopologyTracker.hpp"

#include <cstdint>
#include <set>
#include <string>

namespace tolvan {

class EngagementEngine;
class HardwareSnapshotCache;
class OutputGroupManager;
class OutputSelection;
class RuntimeTapHost;
class TolvanDeviceManager;

class RuntimeDevices {
public:
    // How long after a new default output the workers that did not follow it
    // are refreshed again.
    static constexpr double settleDelay = 0.75;

    // What the device handling reads and steps of the runtime.
    class Host : public RuntimeAccess {
    public:
        // The hardware picture, marked stale or read afresh.
        virtual HardwareSnapshotCache& hardwareCache() const = 0;
        // The tap workers: where each plays, and the creation back-off.
        virtual RuntimeTapHost& taps() const = 0;
        // Made on first use.
        virtual OutputGroupManager& outputGroups() = 0;
        // A pending choice of the user's, and the switch to a reconnected output.
        virtual OutputSelection& outputSelection() const = 0;
        virtual bool audioSystemReady() const = 0;
        // Notices the audio host going and coming back (RuntimeDiscovery);
        // answers whether it is reachable now.
        virtual bool followAudioHost() = 0;
        // The runtime moved audio to an output (SoundOnsets).
        virtual void noteOutputMove(const std::string& uid, const std::string& name) = 0;
        // A smart tick soon.
        virtual void nudgeSmart() = 0;
        // The tap work: whether a worker must be rebuilt, and its refresh.
        virtual bool routeNeedsRefresh(const std::string& bundleID, bool forced) const = 0;
        virtual void scheduleTapRefresh(const std::string& bundleID, bool force) = 0;
    };

    RuntimeDevices(Host& host, EngagementEngine& engine, TolvanDeviceManager& devices);
    RuntimeDevices(const RuntimeDevices&) = delete;
    RuntimeDevices& operator=(const RuntimeDevices&) = delete;

    // The default output at start, as the session has it.
    void confirmStartupOutput();
    // The baselines the first device notification is compared with.
    void takeBaselines();

    // A new system default output: the engine follows it, the workers that
    // play to the default are refreshed, and 0.75 s later those still on
    // another device are refreshed again.
    void handleConfirmedDefaultOutput(const std::string& uid);
    // Everything a device notification re-applies.
    void handleDevicesChanged();
    // Hands the device manager the stored settings, locks and preferred order.
    void applyDevicePolicies();
    // Moves the default input off a Bluetooth headset kept for output only.
    void enforceBluetoothOutputOnly();
    std::string lastHandledDefaultOutputUID() const { return lastHandledDefaultOutputUID_; }

private:
    void settleDefaultOutput(std::uint64_t generation, const std::string& uid);
    void handleReconnectedDevices();
    void handleOutputTopologyChange();
    void applyBluetoothMemory(const std::string& uid);
    void restoreLanes(const std::string& uid);
    std::set<std::string> connectedOutputs() const;

    Host& host_;
    // The default output it follows, the lanes, the routes and the settings.
    EngagementEngine& engine_;
    // The devices: their UIDs, settings, topology and defaults.
    TolvanDeviceManager& devices_;
    std::uint64_t defaultOutputGeneration_ = 0;
    std::string lastHandledDefaultOutputUID_;
    OutputTopologyTracker outputTopology_;
    std::set<std::string> lastConnectedUIDs_;
    // The default output when the connected outputs were last compared: the
    // output a device that appears since then was chosen against.
    std::string outputAtLastDevicePass_;
};

} // namespace tolvan
