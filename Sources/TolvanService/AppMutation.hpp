#pragma once

// The one routine by which a request changes one application's stored
// controls: refuse what may not be captured or was removed from the mixer,
// find or create the record, apply the change, keep tap eligibility up to
// date, hand the record to the engine, save, and answer with a fresh status.
// A continuous change (a fader step) goes straight to the application's own
// worker, is saved a moment later and is answered without a status, the
// step that takes the application under control too (a status has a row
// for every application, a drag sends many steps, and the client's status
// poll follows anyway); a refused step still carries its text.
// It runs on the runtime's state queue, through a host that gives it the
// runtime's state and operations.

#include "TolvanCore/TolvanReply.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tolvan {

struct AppAudioState;
struct TolvanConfig;

namespace AppMutation {

inline constexpr const char* infrastructureMessage =
    "That process is audio-routing infrastructure and cannot be captured.";
inline constexpr const char* removedMessage = "Restore this app from Add App before changing it.";

using BundleIDs = std::set<std::string>;

// Why a bundle identifier from a request cannot name an application (see
// kelmar::Identifiers); none when it can. Such identifiers are refused
// before anything is stored, so one bad request can never swell every later
// status beyond the frame limit.
std::optional<std::string> bundleIDProblem(const std::string& bundleID);

class Host {
public:
    virtual ~Host() = default;
    // The configuration in force, shared rather than copied.
    virtual std::shared_ptr<const TolvanConfig> config() const = 0;
    // The fallback name of an application without a record.
    virtual std::string displayName(const std::string& bundleID) const = 0;
    // Whether the last audio read shows the application playing.
    virtual bool isPlaying(const std::string& bundleID) const = 0;
    // Where the application's tap plays (the engine's route): for one that
    // follows the default output, the one other device it plays to now;
    // empty for the default output.
    virtual std::string routeFor(const std::string& bundleID) const = 0;
    virtual BundleIDs outputEligible() const = 0;
    virtual void setOutputEligible(const std::string& bundleID, bool eligible) = 0;
    virtual std::vector<std::string> engagedBundleIDs() const = 0;
    virtual BundleIDs standingControl() const = 0;
    virtual void setCreationEligibility(const BundleIDs& ids) = 0;
    virtual void updateApp(const AppAudioState& app) = 0;
    // A fader step's record: reconciles only when the step changes which
    // taps are wanted.
    virtual void updateAppLevel(const AppAudioState& app) = 0;
    // Sends the application's worker, if it has one, its state now.
    virtual void pushState(const std::string& bundleID) = 0;
    virtual void persist() = 0;
    virtual void persistContinuousControl() = 0;
    // Reads the audio processes and the devices again where those reads are
    // no longer fresh, as building a status does.
    virtual void refreshReads() = 0;
    virtual TolvanStatus buildStatus() = 0;
};

// A record for an application that has none: unity volume, no mute, an
// empty chain, following the default output, meters on.
AppAudioState newRecord(const std::string& bundleID, const std::string& displayName);

// Runs `body` once on the application's record unless a guard refuses
// first; answers done with a fresh status (a continuous change: done
// without one), or the refusal with a status.
// An application without a chosen output that the change takes under
// control keeps playing where it plays now: its output becomes that device.
TolvanReply mutateApp(Host& host, const std::string& bundleID, bool continuous,
                      const std::function<void(AppAudioState&)>& body);

} // namespace AppMutation
} // namespace tolvan
