#pragma once

// What the request dispatcher touches of the runtime: the objects a request
// reads or changes (the engine, the devices, the store, the output groups,
// the caches) and the runtime's steps a request takes. The dispatcher is the
// runtime's front, so the list is long; it is still the whole of what
// requests may touch, and each family's handler gets only its part of it:
// the objects it works on, which the dispatcher takes from here once and
// hands it at construction, and its own port for the rest, which the
// dispatcher answers from here. State queue only, unless stated.

#include "TolvanService/RuntimeSnapshots.hpp"
#include "TolvanService/RuntimeTapHost.hpp"

#include "TolvanCore/AudioOnset.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform::desktop {
class Workspace;
} // namespace platform::desktop

namespace platform::dispatch {
class SerialQueue;
} // namespace platform::dispatch

namespace tolvan {

class AUCatalogue;
class AudioProcessDiscovery;
class EngagementEngine;
class HardwareSnapshotCache;
class OutputGroupManager;
class OutputSelection;
class RecencyTracker;
class RuntimeEligibility;
class RuntimePersistence;
class TolvanConfigStore;
class TolvanDeviceManager;
struct MIDIMapping;
struct TapProcessIdentity;
struct TolvanConfig;
struct TolvanReply;
struct TolvanStatus;

class RequestHost {
public:
    using BundleIDs = std::set<std::string>;

    virtual ~RequestHost() = default;

    // ---- The objects requests read and change
    virtual EngagementEngine& engine() const = 0;
    virtual TolvanDeviceManager& devices() const = 0;
    virtual TolvanConfigStore& store() const = 0;
    virtual RuntimePersistence& persistence() const = 0;
    virtual OutputGroupManager& outputGroups() = 0;
    virtual AUCatalogue& auCatalogue() const = 0;
    virtual RecencyTracker& recency() const = 0;
    virtual HardwareSnapshotCache& hardwareCache() const = 0;
    // Switching the default output, and what a device's removal would take.
    virtual OutputSelection& outputSelection() const = 0;
    virtual RuntimeTapHost& taps() const = 0;
    virtual AudioProcessDiscovery& audioDiscovery() const = 0;
    // Who may get a tap now (the output-eligible and the suppressed, the
    // standing control) and the silence a Solo asks for.
    virtual RuntimeEligibility& eligibility() const = 0;
    // The workspace the runtime was given (the frontmost application's reports).
    virtual platform::desktop::Workspace& workspace() const = 0;
    virtual platform::dispatch::SerialQueue& stateQueue() const = 0;
    // Runs `work` on the state queue and waits for it (any thread).
    virtual void onSerialQueue(const std::function<void()>& work) const = 0;
    virtual double now1970() const = 0;
    // Builds the status a completed output selection answers with; unset: none.
    virtual void setStatusBuilder(std::function<std::optional<TolvanStatus>()> builder) = 0;

    // ---- What the runtime knows
    virtual bool audioSystemReady() const = 0;
    virtual bool audioHostReachable() const = 0;
    virtual const AudioActivityMap& resolvedAudioSnapshot() const = 0;
    virtual const std::vector<AudioProcess>& audioProcessSnapshot() const = 0;
    virtual const std::vector<platform::desktop::RunningApplication>& runningApplicationsSnapshot() const = 0;
    virtual std::vector<AudioOnset> currentAudioOnsets() const = 0;
    virtual const BundleIDs& playingUnprocessed() const = 0;
    // Tapped applications whose tap carries nothing for a reason a rebuild
    // did not mend, with what is wrong (see TapHealer).
    virtual const std::map<std::string, std::string>& unheardApplications() const = 0;
    // The one output device the application's audio processes were put on
    // (RuntimeDiscovery::playingOutput).
    virtual std::string playingOutput(const TapProcessIdentity* group,
                                      const RuntimeTapHost::WorkerFacts* facts) const = 0;
    virtual const std::vector<MIDIMapping>& midiMappings() const = 0;
    virtual bool loudnessGuardWasOn() const = 0;
    virtual BundleIDs lastCapturingIDs() const = 0;
    virtual std::int64_t lastAutoDuckCount() const = 0;
    virtual std::optional<std::string> followMeHero() const = 0;

    // ---- The runtime's steps
    virtual void smartTick() = 0;
    virtual void applySoftMasterNow() = 0;
    virtual BundleIDs audibleAppsNow() = 0;
    virtual void applyDevicePolicies() = 0;
    virtual void enforceBluetoothOutputOnly() = 0;
    // Saves; each answers the failure's text, none when saved.
    virtual std::optional<std::string> saveConfig(const TolvanConfig& config) = 0;
    virtual std::optional<std::string> persist() = 0;
    virtual void persistContinuousControl() = 0;
    virtual void refreshAudioSnapshotsIfNeeded(bool force) = 0;
    virtual void syncAUSlots() = 0;
    virtual void setMIDIMappings(std::vector<MIDIMapping> mappings) = 0;
    virtual void handleConfirmedDefaultOutput(const std::string& uid) = 0;
};

} // namespace tolvan
