#pragma once

// Which applications may get a tap now, and the silence a Solo asks of
// those it leaves out. Keeps the runtime's own bookkeeping of output taps
// (who was let in by their playback, who was released idle while still
// playing) and hands the engine who may get a tap (TapEligibility, the one
// pure rule every path publishes through).
//
// Lives on the runtime's state queue.

#include "TolvanService/RuntimeEnvironment.hpp"
#include "TolvanService/RuntimeSnapshots.hpp"
#include "TolvanService/TapEligibility.hpp"

#include <functional>
#include <map>
#include <set>
#include <string>

namespace tolvan {

class EngagementEngine;
class RuntimeTapHost;
struct TapProcessIdentity;

class RuntimeEligibility {
public:
    using BundleIDs = std::set<std::string>;

    // What the eligibility reads of the runtime.
    class Host : public RuntimeAccess {
    public:
        // The tap workers: which applications have one, and waits for the
        // states sent to them.
        virtual RuntimeTapHost& taps() const = 0;
        // The last read of the applications' audio processes.
        virtual const AudioActivityMap& resolvedAudioSnapshot() const = 0;
        virtual const std::map<std::string, TapProcessIdentity>& audioGroups() const = 0;
        // Whether smart features may act on the application.
        virtual bool isSmartCandidate(const std::string& bundleID) const = 0;
        // A reconcile, coalesced with any already asked for.
        virtual void requestReconcile() = 0;
    };

    RuntimeEligibility(Host& host, EngagementEngine& engine);
    RuntimeEligibility(const RuntimeEligibility&) = delete;
    RuntimeEligibility& operator=(const RuntimeEligibility&) = delete;

    // Applications that keep a tap whether or not they play: those whose
    // stored settings need one, among those that have audio processes.
    BundleIDs standingControl() const;
    // The applications a Solo silences now (TapEligibility::soloSilenced).
    BundleIDs soloSilenced() const;
    // Silences at once the applications a Solo leaves out that have no tap
    // worker yet: the audio system holds their streams where their taps,
    // once they run, will take them. Those with a worker are silenced by it
    // (their states were sent). Returns what waits until none of them is
    // heard (at most a second for the held ones and a second for the
    // workers), to be called off the state queue; none when nothing is to
    // be waited for.
    std::function<void()> silenceSoloedOut();
    // Records the playing applications as output-eligible, then publishes
    // and asks for a reconcile.
    void publishCreationEligibility();
    // Hands the engine who may get a tap now (TapEligibility), no reconcile.
    void publishEligibility();

    BundleIDs outputEligible() const { return outputEligible_; }
    void setOutputEligible(const std::string& bundleID, bool eligible);
    BundleIDs outputSuppressedUntilPlaybackStops() const { return outputSuppressedUntilPlaybackStops_; }
    // Lets the application be readmitted before its playback stops.
    void clearPlaybackSuppression(const std::string& bundleID);
    // The idle release: out of the output-eligible set, and kept out until
    // its playback stops when it still plays.
    void withdraw(const std::string& bundleID, bool stillPlaying);
    // A tapped application whose processes are gone.
    void forget(const std::string& bundleID);

private:
    TapEligibility::EngineFacts engineFacts() const;
    std::function<bool(const std::string&)> smartCandidate() const;

    Host& host_;
    // Its configuration, its Solo, and where the eligibility is handed.
    EngagementEngine& engine_;
    // Applications let in by their playback (kept until released idle or gone).
    BundleIDs outputEligible_;
    // Released idle while still playing: kept out until their playback stops.
    BundleIDs outputSuppressedUntilPlaybackStops_;
};

} // namespace tolvan
