#pragma once

// The runtime's cached picture of the audio hardware: the default devices,
// the output's rate, volume and mute, and every device's live status.
// Status replies, the watchdog and the smart features read it instead of the
// audio host. A capture runs off the state queue and is applied on it; a
// newer capture supersedes one in flight. Applying a capture also counts a
// use of each device newly seen in a default role (saved at once).
//
// Lives on the runtime's state queue, except `capture`, which any thread
// may run.

#include "TolvanService/RuntimeEnvironment.hpp"
#include "TolvanService/RuntimeSnapshots.hpp"

#include "TolvanCore/DiscoveryHealth.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace platform::dispatch {
class SerialQueue;
} // namespace platform::dispatch

namespace tolvan {

class EngagementEngine;
class RuntimePersistence;
class TolvanDeviceManager;

class HardwareSnapshotCache {
public:
    static constexpr double freshFor = 1.0;
    static constexpr double failedReadPause = 0.5;
    static constexpr double deviceUseInterval = 30.0;

    // What the cache touches of the runtime.
    class Host : public RuntimeAccess {
    public:
        virtual RuntimePersistence& persistence() const = 0;
        // Whether the audio host answered at the watchdog's last look.
        virtual bool audioHostReachable() const = 0;
        // A read was recorded: those waiting for the first reads may go on,
        // and moves kept until a read allowed are looked at again.
        virtual void noteReadRecorded() = 0;
    };

    HardwareSnapshotCache(Host& host, EngagementEngine& engine, TolvanDeviceManager& devices);
    HardwareSnapshotCache(const HardwareSnapshotCache&) = delete;
    HardwareSnapshotCache& operator=(const HardwareSnapshotCache&) = delete;

    // Reads the hardware (any thread); none when the device list, a UID or,
    // with devices present, the default output cannot be read.
    std::optional<HardwareSnapshot> capture() const;
    // Records the read; stores a snapshot and counts device uses. True when
    // a use was counted (and saved).
    bool apply(const std::optional<HardwareSnapshot>& snapshot);
    // Captures and applies now, superseding any capture in flight.
    void refreshNow();
    // Starts a background capture unless one runs or, unforced, the
    // snapshot is under 1 s old (or a failed read under 0.5 s old).
    void refreshIfNeeded(bool force);
    // Counts one use of a device (at most once per 30 s) and saves.
    bool recordDeviceUse(const std::string& uid, double at);

    // A capture of the caller's own that supersedes any in flight; answers
    // its generation, which `finishCapture` takes back.
    std::uint64_t beginSupersedingCapture();
    // Whether the capture of `generation` is still the newest (then it is
    // no longer in flight).
    bool finishCapture(std::uint64_t generation);
    // The next unforced refresh reads again.
    void markStale();
    // The hardware cannot be read at all (its host is gone).
    void recordUnreachable();

    const HardwareSnapshot& snapshot() const { return snapshot_; }
    // Whether a capture has been applied, usable or not, since the start.
    bool hasRead() const { return read_; }
    // For a correction the caller knows better than the last read.
    HardwareSnapshot& snapshotForUpdate() { return snapshot_; }
    // A write the hardware accepted, put into the picture at once so that
    // the reply of the request that made it shows it; the next unforced
    // refresh reads again.
    void noteDeviceWrite(const std::string& uid, std::optional<double> volume, std::optional<bool> muted);
    void noteDefaultInput(const std::string& uid);
    const DiscoveryHealth& health() const { return health_; }

private:
    bool observeDeviceRoutes(const HardwareSnapshot& snapshot);
    void readAfterWrite();

    Host& host_;
    // The configuration's device records, where uses are counted, and the
    // devices read.
    EngagementEngine& engine_;
    TolvanDeviceManager& devices_;
    // State queue only.
    HardwareSnapshot snapshot_;
    double snapshotAt_; // seconds since 1970; -infinity: the distant past
    DiscoveryHealth health_;
    bool probeInFlight_ = false;
    bool read_ = false;
    std::uint64_t generation_ = 0;
    std::map<std::string, std::string> observedDeviceRoutes_; // role → device UID
    std::map<std::string, double> lastRecordedDeviceUse_;
};

} // namespace tolvan
