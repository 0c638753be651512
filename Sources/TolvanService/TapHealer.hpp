#pragma once

// The runtime's 2-second health pass. It re-applies the device policies,
// rebuilds a tap worker whose audio path has gone wrong (its I/O stopped,
// its device changed, or its tap carries nothing of an application that
// plays, once its streams are there or its start has run too long; with a
// back-off per application and issue; one whose process ended is left a
// pass to the failure path, which hands its streams over; a deaf tap whose
// rebuild changed nothing of what the audio system shows keeps it deaf is
// not rebuilt again until something changes, and the status says what is
// wrong), releases output taps that heard nothing for
// 20 s and the taps of applications whose processes have been gone for
// `exitGraceSeconds` (found gone at two passes), publishes
// the tap eligibility, asks for a reconcile and ends timed mutes. Nothing
// is healed or released on the word of a discovery that is failing or old.
//
// Lives on the runtime's state queue.

#include "TolvanService/RuntimeEnvironment.hpp"
#include "TolvanService/RuntimeSnapshots.hpp"

#include "TolvanCore/TapProcessIdentity.hpp"
#include "TolvanCore/TapRecoveryBackoff.hpp"

#include "Platform/Audio/AudioHardware.hpp"
#include "Platform/Audio/StreamHolding.hpp"

#include "TolvanCore/AppAudioState.hpp"

#include <cstdint>
#include <map>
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
class HardwareSnapshotCache;
class RuntimeTapHost;
class TolvanDeviceManager;
struct DiscoveryHealth;

class TapHealer {
public:
    using BundleIDs = std::set<std::string>;
    using OutputMoves = platform::audio::AudioHardware::OutputMoves;

    static constexpr double watchdogInterval = 2.0;
    static constexpr double staleIOSeconds = 6.0;
    static constexpr double discoveryMaximumAge = 6.0;
    static constexpr double idleReleaseSeconds = 20.0;
    // How long a running tap of an application that plays may carry no
    // sound before it is rebuilt.
    static constexpr double deafTapSeconds = 2.0;
    // How long a new tap may run while the audio system still brings its
    // application's streams to it (see RuntimeTapHost::streamsOnTheirWay)
    // before it counts as deaf: many taps started at once on a busy
    // machine wait seconds for their holds and the session manager's
    // moves, and a tap rebuilt then only starts that wait again.
    static constexpr double startingTapSeconds = 10.0;
    // How long a controlled application keeps its tap once its last process
    // is found gone: an application that restarts (its new process starts a
    // moment after the old one ended) finds its tap and hold sink still
    // there, and its new stream is held from its first buffer.
    static constexpr double exitGraceSeconds = 1.5;

    // What the health pass reads and mends of the runtime.
    class Host : public RuntimeAccess {
    public:
        // The audio system the runtime was given (declines moves of held streams).
        virtual platform::audio::AudioHardware& hardware() const = 0;
        virtual HardwareSnapshotCache& hardwareCache() const = 0;
        // The tap workers and what they last said.
        virtual RuntimeTapHost& taps() const = 0;
        // Notices the audio host going and coming back; answers whether it
        // is reachable now.
        virtual bool followAudioHost() = 0;
        virtual bool audioSystemReady() const = 0;
        // The last read of the applications' audio processes.
        virtual const AudioActivityMap& resolvedAudioSnapshot() const = 0;
        virtual const std::map<std::string, TapProcessIdentity>& audioGroups() const = 0;
        virtual const DiscoveryHealth& audioDiscoveryHealth() const = 0;
        // Which processes other programs moved, read from the audio system
        // in one go: a look over the controlled applications reads it once,
        // not once or more per application (each read may wait on the audio
        // host).
        virtual OutputMoves outputMoves() const = 0;
        // Whether, by that read, another program sent the application's
        // audio away from its tap, or to a device its tap does not play to.
        virtual bool outputMovedAway(const std::string& bundleID, const OutputMoves& moves) const = 0;
        virtual bool outputSentElsewhere(const std::string& bundleID, const OutputMoves& moves) const = 0;
        // Saves; answers the failure's text, none when saved (a failure is
        // logged and retried).
        virtual std::optional<std::string> persist() = 0;
        virtual void publishEligibility() = 0;
        // Whether the application's tap work is queued or running.
        virtual bool tapWorkPending(const std::string& bundleID) const = 0;
        // Whether any tap work (a reconcile, a tap's refresh) is queued or
        // running: a tap it makes is judged once it runs.
        virtual bool tapWorkUnderWay() const = 0;
        virtual void scheduleTapRefresh(const std::string& bundleID, bool force) = 0;
        // The tapped applications that play unprocessed, as this pass found them.
        virtual void setPlayingUnprocessed(BundleIDs bundleIDs) = 0;
        // The tapped applications whose tap a rebuild could not mend, with
        // what is wrong in the user's words, as this pass found them.
        virtual void setUnheard(std::map<std::string, std::string> unheard) = 0;
        // The idle release and a tapped application whose processes are gone.
        virtual void withdrawOutputEligibility(const std::string& bundleID, bool stillPlaying) = 0;
        virtual void forgetExitedApplication(const std::string& bundleID) = 0;
    };

    TapHealer(Host& host, EngagementEngine& engine, TolvanDeviceManager& devices);
    ~TapHealer();
    TapHealer(const TapHealer&) = delete;
    TapHealer& operator=(const TapHealer&) = delete;

    void startWatchdog();
    void stopWatchdog();
    void watchdogPass();
    // Follows each move another tool made of a controlled application
    // (see followMoveByAnotherTool) at once, rather than at the next pass.
    // What cannot be judged yet is kept: a look asked for before the audio
    // system answered or while the reads are not trusted, and one for an
    // application whose tap is on its way, whose worker does not run, or
    // whose new device is not known yet.
    void followMovesByOtherTools();
    // Looks again for the moves kept (see above), once a read is recorded
    // or a tap made: the next pass may be seconds away.
    void followKeptMoves();
    bool keepsMoves() const { return movesKept_; }

private:
    // Which processes other programs moved, read for one look over the
    // controlled applications when the first of them needs it.
    class MovesRead {
    public:
        explicit MovesRead(const Host& host) : host_(host) {}
        const OutputMoves& get()
        {
            if (!moves_) moves_ = host_.outputMoves();
            return *moves_;
        }

    private:
        const Host& host_;
        std::optional<OutputMoves> moves_;
    };

    bool discoveryTrusted() const;
    // Why the application's worker must be rebuilt; empty when it need not.
    // `arriving`: its streams are on their way to its tap, or were at the
    // pass before (the worker's meter then has yet to say they came).
    // `heardSince`: when the application last came out of being held
    // silent (0 if it never was, or is still), its tap's silence counting
    // from then.
    std::string healReason(const std::string& bundleID, bool playing, bool arriving, double heardSince) const;
    // Whether the application's tap holds it silent now (muted, or left
    // out of a Solo): it is quiet at its source too, so its tap carries
    // nothing by design.
    bool heldSilent(const std::string& bundleID) const;
    // Whether the application was moved elsewhere by another tool, and is
    // now sent there; or whether that cannot be told yet.
    enum class Move { none, followed, notYetJudged };
    Move followMoveByAnotherTool(const std::string& bundleID, MovesRead& moves);
    // Whether the application was set to follow the default output where it
    // plays, and now does (see the source).
    bool followDefaultAskedFor(const std::string& bundleID, const TapProcessIdentity& group,
        const TapProcessIdentity& builtFor);
    void selfHeal(const BundleIDs& playing);
    // Whether the application's deaf tap was rebuilt before for what the
    // audio system still shows, unchanged, with its settings unchanged: a
    // rebuild cannot help then (a quiet at the source no one lifts, a
    // stream linked nowhere or to a node no tap reads stays so whatever
    // tap is made), and none is made until something changes. Notes it in
    // `unheard` and records what a rebuild is made for otherwise.
    bool unhelpedRebuild(const std::string& bundleID, std::map<std::string, std::string>& unheard);
    void releaseIdleOutputTaps(const BundleIDs& playing);
    void releaseExitedApplications();
    void endTimedMutes();

    Host& host_;
    EngagementEngine& engine_;
    TolvanDeviceManager& devices_;
    std::unique_ptr<platform::dispatch::Timer> watchdogTimer_;
    // State queue only.
    TapRecoveryBackoff tapRecoveryBackoff_{2.0, 30.0};
    // Controlled applications found without a process, and since when.
    std::map<std::string, double> exitedSince_;
    // Applications whose streams were on their way to their taps at the
    // last pass.
    BundleIDs streamsOnTheirWay_;
    // Applications held silent at a pass, or come out of it since: when
    // that was seen, and whether they still are.
    struct SilentHold {
        double seenAt = 0;
        bool stillHeld = false;
    };
    std::map<std::string, SilentHold> heldSilent_;
    // Applications whose worker was found ended at the last pass, and when
    // that worker was made (which tells it from its replacement).
    std::map<std::string, double> endedWorkers_;
    // What each controlled application's processes were last read to be,
    // and whether they followed the default output (see followDefaultAskedFor).
    struct FollowReading {
        std::set<std::uint32_t> objects;
        std::optional<bool> follows;
    };
    std::map<std::string, FollowReading> followReadings_;
    // What the audio system showed keeping each application's tap deaf when
    // it was last rebuilt for that (see unhelpedRebuild), with the
    // application's settings then.
    struct DeafRebuild {
        platform::audio::StreamHolding::UnheardStreams seen;
        std::optional<AppAudioState> settings;
    };
    std::map<std::string, DeafRebuild> deafRebuilds_;
    // The applications not rebuilt again, with the words the status gives.
    std::map<std::string, std::string> unheard_;
    // A look for moves that could not judge them all (see followMovesByOtherTools).
    bool movesKept_ = false;
};

} // namespace tolvan
