#pragma once

// The runtime's picture of which applications play and capture, read from
// the audio host's process objects. A read runs off the state queue and is
// stored on it; at most one read is in flight, and requests that arrive
// meanwhile collapse into one forced read after it. A stored read stamps the
// playing applications as heard, records sound onsets, remembers installed
// applications that were heard and publishes the tap eligibility. Each
// process object gets one listener for its output starting to run, so an
// application that starts to play may get a tap before the next read.
//
// Lives on the runtime's state queue; the probe and the listeners run
// elsewhere and hand their results back to it.

#include "TolvanService/RuntimeEnvironment.hpp"
#include "TolvanService/RuntimeSnapshots.hpp"
#include "AudioQueries/AudioQueries.hpp"

#include "TolvanCore/DiscoveryHealth.hpp"
#include "TolvanCore/TapProcessIdentity.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform::audio {
class AudioHardware;
} // namespace platform::audio

namespace platform::dispatch {
class SerialQueue;
} // namespace platform::dispatch

namespace tolvan {

class EngagementEngine;
class RecencyTracker;
class RuntimePersistence;
class SoundOnsets;

class AudioProcessDiscovery {
public:
    using BundleIDs = std::set<std::string>;
    using Probe = std::function<std::optional<AudioDiscovery>()>;

    // How long a read stays fresh for an unforced refresh: shorter while
    // Auto-Duck or Mic-Follow need a quick picture.
    static constexpr double freshFor = 1.5;
    static constexpr double freshForQuickFeatures = 0.35;
    static constexpr double failedReadPause = 0.5;
    static constexpr double heardStampInterval = 900.0;
    static constexpr double heardStampKeptFor = 2'592'000.0; // 30 days

    // What the reads touch of the runtime.
    class Host : public RuntimeAccess {
    public:
        // Where the process objects' output-running listeners deliver.
        virtual const std::shared_ptr<platform::dispatch::SerialQueue>& activityListenerQueue() const = 0;
        // The audio system the runtime was given, and the questions asked of it.
        virtual const std::shared_ptr<platform::audio::AudioHardware>& sharedHardware() const = 0;
        virtual AudioQueries audioQueries() const = 0;
        virtual RuntimePersistence& persistence() const = 0;
        virtual SoundOnsets& soundOnsets() const = 0;
        // When each application was last heard.
        virtual RecencyTracker& recency() const = 0;
        // Whether the audio host answered at the watchdog's last look.
        virtual bool audioHostReachable() const = 0;
        virtual bool audioSystemReady() const = 0;
        // A read was recorded: those waiting for the first reads may go on,
        // and moves kept until a read allowed are looked at again.
        virtual void noteReadRecorded() = 0;
        // Applications kept out of the output-eligible set until their
        // playback stops.
        virtual BundleIDs outputSuppressedUntilPlaybackStops() const = 0;
        virtual void setOutputEligible(const std::string& bundleID, bool eligible) = 0;
        // Records the playing applications as output-eligible, then publishes.
        virtual void publishCreationEligibility() = 0;
        virtual void publishEligibility() = 0;
        // Follows the moves other tools made of controlled applications.
        virtual void followMovesByOtherTools() = 0;
        virtual void smartTick() = 0;
    };

    AudioProcessDiscovery(Host& host, EngagementEngine& engine);
    AudioProcessDiscovery(const AudioProcessDiscovery&) = delete;
    AudioProcessDiscovery& operator=(const AudioProcessDiscovery&) = delete;

    // Reads the applications' audio processes (any thread); none when the
    // read failed. Tests replace it on the state queue.
    Probe probe;

    // Starts a background read when one is due; a forced one asked for
    // while a read runs follows it.
    void refreshIfNeeded(bool force);
    // The completion of a read: records the discovery health and, with a
    // usable read, stores it, records onsets, remembers audible applications
    // and publishes the tap eligibility.
    void record(const std::optional<AudioDiscovery>& discovery);
    // The same for read number `number` (SoundOnsets::noteReadStarted).
    void record(const std::optional<AudioDiscovery>& discovery, std::uint64_t number);
    // One output-running listener per process object not yet armed, and
    // one for the system's alert sounds where they are no process's own.
    void armOutputRunningListeners();
    // A process object's output started or stopped running (state queue),
    // as its listener read it: `running` and `owner` as read then, each
    // missing where the process could not be read; `armedFor`, the owner
    // the read that armed the listener named, where `owner` is missing.
    void outputRunningChanged(const std::string& armedFor, const std::optional<std::string>& owner,
        std::optional<bool> running);
    // A process object's output started running (state queue).
    void outputStartedRunning(const std::string& owner);
    // The devices a process plays to changed (state queue): the read this
    // asks for is followed by following any move another tool made.
    void outputDevicesChanged();

    // The audio host went away: nothing it said still holds.
    void recordHostLost();
    // The audio host came back: its process objects are new.
    void recordHostReturned();

    const AudioActivityMap& resolved() const { return resolved_; }
    const std::vector<AudioProcess>& processes() const { return processes_; }
    const std::map<std::string, TapProcessIdentity>& groups() const { return groups_; }
    // The application's process group in the latest reading, from any
    // thread (tap workers are started off the state queue); none before a
    // reading names it and from the moment the host goes away.
    std::optional<TapProcessIdentity> groupOf(const std::string& owner) const;
    // Every group of the latest reading at once, as `groupOf` reads them,
    // for a caller that looks many up (a status); none as for `groupOf`.
    std::shared_ptr<const std::map<std::string, TapProcessIdentity>> sharedGroups() const;
    const std::vector<platform::desktop::RunningApplication>& runningApplications() const
    {
        return runningApplications_;
    }
    // Whether a read has been recorded, usable or not, since the start.
    bool hasRead() const { return read_; }
    const DiscoveryHealth& health() const { return health_; }

private:
    void store(const AudioDiscovery& discovery);
    void forgetSharedGroups();
    void rememberAudibleInstalledApps(const AudioActivityMap& resolved);

    Host& host_;
    // The configuration, where audible installed applications are remembered.
    EngagementEngine& engine_;
    // State queue only.
    AudioActivityMap resolved_;
    std::vector<AudioProcess> processes_;
    std::map<std::string, TapProcessIdentity> groups_;
    // The processes each playing application played from at the last read.
    std::map<std::string, std::set<std::int32_t>> playingPids_;
    std::map<std::uint32_t, std::string> ownersByObject_;
    std::vector<platform::desktop::RunningApplication> runningApplications_;
    std::set<std::uint32_t> armedOutputListeners_;
    bool alertListenerArmed_ = false;
    // The groups for other threads: replaced whole under the lock.
    mutable std::mutex sharedGroupsLock_;
    std::shared_ptr<const std::map<std::string, TapProcessIdentity>> sharedGroups_;
    DiscoveryHealth health_;
    double snapshotAt_; // seconds since 1970; -infinity: the distant past
    bool probeInFlight_ = false;
    bool read_ = false;
    bool refreshRequested_ = false;
    // A process's devices changed since the last read began.
    bool devicesChanged_ = false;
    // The read under way began after such a change, so it shows the move.
    bool readShowsMove_ = false;
};

} // namespace tolvan
