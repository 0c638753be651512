#pragma once

// What the runtime needs of the object that turns the engine's taps into
// tap workers, beyond the engine's own tap interface: the callbacks it wires
// in, the state pushes, and the facts about each live worker that the route
// checks and the watchdog read. The runtime owns this interface; the worker
// provider implements it, and tests put a fake behind it.

#include "TolvanCore/TapProcessIdentity.hpp"
#include "TolvanCore/TapProviding.hpp"
#include "TolvanCore/TapWorkerState.hpp"

#include "Platform/Audio/StreamHolding.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace tolvan {

class RuntimeTapHost : public TapProviding {
public:
    // One live worker as the provider last saw it. Times in seconds since 1970.
    struct WorkerFacts {
        bool running = false; // its process is still running
        std::string sourceDeviceUID;
        std::string targetDeviceUID;
        double lastIOAt = 0;
        double lastRawAudioAt = 0; // 0: never
        double createdAt = 0;
        // Its last metrics: meter level, buffer sizes and sample rate.
        float level = 0;
        std::int64_t tapBufferFrames = 0;
        std::int64_t outputBufferFrames = 0;
        double sampleRate = 0;
        // Its application's processes as they were when it was made, and
        // the devices they played to before the first of its taps.
        TapProcessIdentity builtFor{};
        std::set<std::uint32_t> outputDevicesBeforeTap{};
        // The latency of its effects and hosted plug-ins, in samples.
        std::int64_t latencySamples = 0;
        double readyAt = 0; // when its tap began to run; 0 before
        // Its meter has shown a sound since it began: what it renders, which
        // is silence while its plug-ins load, however loud what its tap reads.
        bool soundShown = false;
    };

    // ---- Set by the runtime once, before any tap is asked for.

    // The state to send to the application's worker; none when not managed.
    std::function<std::optional<TapWorkerState>(const std::string& bundleID)> workerStateFor;
    // A worker reported audio for the application (reader thread).
    std::function<void(const std::string& bundleID)> onAudioActivity;
    // The output UID the application's worker should play to ("" = default).
    std::function<std::string(const std::string& bundleID)> routeFor;
    // The application's process group as the runtime last read it (any
    // thread); none: the provider reads it itself.
    std::function<std::optional<TapProcessIdentity>(const std::string& bundleID)> processGroupFor;
    // A worker ended or failed unasked; the handle is the tap it served.
    std::function<void(const std::string& bundleID, const std::string& message, const TapHandle& handle)> onTapFailure;
    // A worker's hosted plug-in failed.
    std::function<void(const std::string& slotID, const std::string& message)> onAUSlotFailure;
    // A worker's start was refused while the application's back-off runs;
    // one may be made in `seconds` (told once for each end of a back-off).
    std::function<void(const std::string& bundleID, double seconds)> startsAgainIn;

    // ---- Queries and commands, all safe from any thread.

    // Sends every live worker its application's current state.
    virtual void syncStates() = 0;
    // Sends the application's worker, if it has one, its current state.
    virtual void syncState(const std::string& bundleID) = 0;
    // Waits (at most `seconds`) until the workers have applied what they
    // were sent; whether they have. Called on any thread.
    using AppliedStatesWait = std::function<bool(double seconds)>;
    // What waits until the live workers of these applications have applied
    // every state sent to them so far (those sent later do not count), so
    // the caller can wait off the state queue. Hosts whose states are in
    // force once sent answer at once.
    virtual AppliedStatesWait appliedStatesWait(const std::set<std::string>&)
    {
        return [](double) { return true; };
    }
    // The device UIDs the application's worker last reported (its source:
    // the default output it was made or kept under); "" without one.
    virtual std::string sourceDevice(const std::string& bundleID) const = 0;
    virtual std::string targetDevice(const std::string& bundleID) const = 0;
    // No live worker: false; its process ended: true; else whether its last
    // I/O is more than `olderThan` seconds old.
    virtual bool ioStale(const std::string& bundleID, double olderThan) const = 0;
    // Whether the application's processes differ from those its worker taps:
    // compared with `current` when given, else with the group read now.
    virtual bool processGroupChanged(const std::string& bundleID,
                                     const std::optional<TapProcessIdentity>& current) const = 0;
    // None when the application has no live worker.
    virtual std::optional<WorkerFacts> workerFacts(const std::string& bundleID) const = 0;
    // The same facts but for the processes the worker was made for
    // (`builtFor` left empty), which a status does not show: it reads every
    // controlled application's facts each time it is asked.
    virtual std::optional<WorkerFacts> workerFactsForStatus(const std::string& bundleID) const
    {
        return workerFacts(bundleID);
    }
    // Whether the audio system is still bringing the application's streams
    // to its worker's tap (its hold made, the session manager moving and
    // linking them there): a tap in its start, not a broken one. False
    // where the host cannot tell.
    virtual bool streamsOnTheirWay(const std::string&) const { return false; }
    // Why the application's tap carries nothing, as the audio system shows
    // its streams now (see StreamHolding::whyTapHearsNothing); none where
    // nothing seen explains it or the host cannot tell.
    virtual std::optional<platform::audio::StreamHolding::UnheardStreams> whyUnheard(const std::string&) const
    {
        return std::nullopt;
    }
    // Whether the application's worker crashed and the next one starts once
    // its back-off ends (what it held stays held meanwhile).
    virtual bool restartPending(const std::string& bundleID) const = 0;
    // Forgets every application's worker-start back-off.
    virtual void resetCreationBackoff() = 0;
    // The default output is now `uid`. Where a tap hears its application
    // wherever it plays, each live worker is kept under it: its source is
    // `uid` from now on, and only one whose device follows the default
    // output has to be made again. Elsewhere a tap hears the application as
    // it plays to the default output it was made under, and nothing changes.
    virtual void adoptDefaultOutput(const std::string& uid) = 0;
    // Whether a client watches the workers' figures (their meters): only
    // then do the workers report their levels as they change. Hosts whose
    // figures cost nothing to keep ignore it.
    virtual void watchMetrics(bool) {}
};

} // namespace tolvan
