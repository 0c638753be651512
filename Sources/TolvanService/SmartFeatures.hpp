#pragma once

// The runtime's smart features, decided on one tick: Loudness Guard,
// Follow-Me, the soft master, the manual duck, Auto-Duck with its rules,
// global listening, Solo and the microphone's auto-follow. Each says which
// audible applications it needs a tap for; the tick hands the union to the
// engine as its forced engagement and then pushes the workers' states.
//
// Lives on the runtime's state queue: a timer ticks every 2 s, and nudges
// (any thread) bring one tick forward to within 60 ms.

#include "TolvanService/RuntimeEnvironment.hpp"
#include "TolvanService/RuntimeSnapshots.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace platform::dispatch {
class SerialQueue;
class Timer;
} // namespace platform::dispatch

namespace tolvan {

class EngagementEngine;
class TolvanDeviceManager;
struct SmartSettings;

class SmartFeatures {
public:
    using BundleIDs = std::set<std::string>;

    static constexpr double tickInterval = 2.0;
    static constexpr double firstTickDelay = 4.0;
    static constexpr double nudgeDelay = 0.06;

    // What the features read and drive of the runtime.
    class Host : public RuntimeAccess {
    public:
        virtual bool audioSystemReady() const = 0;
        // The applications' audio processes: a read when one is due, and the last one.
        virtual void refreshAudioSnapshotsIfNeeded(bool force) = 0;
        virtual const AudioActivityMap& resolvedAudioSnapshot() const = 0;
        virtual const HardwareSnapshot& hardwareSnapshot() const = 0;
        // Whether the features may act on the application.
        virtual bool isSmartCandidate(const std::string& bundleID) const = 0;
        // Applications seen playing within the last 2.5 s (SoundOnsets).
        virtual BundleIDs stableAudible(const BundleIDs& current) = 0;
        // The applications a Solo silences now.
        virtual BundleIDs soloSilenced() const = 0;
        // Sends every live worker its application's current state.
        virtual void syncWorkerStates() = 0;
    };

    SmartFeatures(Host& host, EngagementEngine& engine, TolvanDeviceManager& devices);
    ~SmartFeatures();
    SmartFeatures(const SmartFeatures&) = delete;
    SmartFeatures& operator=(const SmartFeatures&) = delete;

    void startSmartTimer();
    void stopSmartTimer();
    // One pass of every feature; then pushes worker states.
    void smartTick();
    // A tick 60 ms from now, however many nudges arrive meanwhile (any thread).
    void nudgeSmart();
    // The soft master at once, outside the tick.
    void applySoftMasterNow();
    BundleIDs audibleAppsNow();

    std::optional<std::string> followMeHero() const { return followMeHeroLast_; }
    BundleIDs lastCapturingIDs() const { return lastCapturingIDs_; }
    std::int64_t lastAutoDuckCount() const { return lastAutoDuckCount_; }
    bool loudnessGuardWasOn() const { return loudnessGuardWasOn_; }

private:
    BundleIDs applyLoudnessGuard(const SmartSettings& smart, const BundleIDs& audible);
    BundleIDs applyFollowMe(const SmartSettings& smart, const BundleIDs& audible);
    BundleIDs applySoftMaster(const BundleIDs& audible);
    BundleIDs applyAutoDuck(const SmartSettings& smart, const BundleIDs& audible, const BundleIDs& capturing);
    void applyMicFollow(const SmartSettings& smart);

    Host& host_;
    // What the features decide goes to the engine.
    EngagementEngine& engine_;
    // Mic-Follow switches the default input.
    TolvanDeviceManager& devices_;
    std::unique_ptr<platform::dispatch::Timer> smartTimer_;
    // State queue only.
    bool smartNudgeScheduled_ = false;
    std::optional<std::string> followMeHeroLast_;
    std::optional<std::string> followMeFrontLast_ = std::string("unset");
    BundleIDs lastCapturingIDs_;
    std::int64_t lastAutoDuckCount_ = 0;
    bool loudnessGuardWasOn_ = false;
    bool autoDuckWasOn_ = false;
};

} // namespace tolvan
