#pragma once

// What the isolated tap provider hears from its workers: it reads each
// worker's output, keeps the figures the worker last reported (under a lock
// of its own, which guards every worker's figures) and answers the
// questions asked of them. Held by the provider, which it asks only what
// its port says.

#include "AudioQueries/AudioQueries.hpp"

#include "TolvanCore/TapProcessIdentity.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace tolvan {

class IsolatedTapHandle;
struct TapWorkerEvent;

// What the reports ask of the provider that holds them.
class IsolatedTolvanTapProviderReportsPort {
public:
    // The live workers, each application's, read under the provider's lock.
    virtual std::map<std::string, std::shared_ptr<IsolatedTapHandle>> liveWorkers() const = 0;
    // The application's live worker; none without one.
    virtual std::shared_ptr<IsolatedTapHandle> liveWorker(const std::string& bundleID) const = 0;
    // The application's worker played a level above the audible one.
    virtual void audioHeard(const std::string& bundleID) = 0;
    // A worker said that one of its hosted plug-ins failed.
    virtual void slotFailed(const std::string& slotID, const std::string& message) = 0;
    // The worker lost track of its state: it is sent the current one whole.
    virtual void resendState(IsolatedTapHandle& handle) = 0;
    // A worker marked its application's output as moved by another program
    // (see TapWorkerEvent): the audio system's word of it is read afresh.
    virtual void moveMarked() = 0;

protected:
    ~IsolatedTolvanTapProviderReportsPort() = default;
};

class IsolatedTolvanTapProviderReports final {
public:
    struct BufferFrames {
        std::int64_t tap = 0;
        std::int64_t output = 0;
        friend bool operator==(const BufferFrames&, const BufferFrames&) = default;
    };
    // A copy of what the live worker last reported, read under the figures'
    // lock. Times in seconds since 1970.
    struct WorkerSnapshot {
        bool running = false;
        std::string sourceDeviceUID;
        std::string targetDeviceUID;
        double lastIOAt = 0;
        double lastRawAudioAt = 0;
        double createdAt = 0;
        float level = 0;
        std::int64_t tapBufferFrames = 0;
        std::int64_t outputBufferFrames = 0;
        double sampleRate = 0;
        TapProcessIdentity builtFor; // its application's processes when it was made
        std::set<std::uint32_t> outputDevicesBeforeTap; // where they played before the first of its taps
        std::int64_t latencySamples = 0; // of its effects and hosted plug-ins
        double readyAt = 0; // when its tap began to run; 0 before
        bool soundShown = false; // its meter has shown a sound since it began
    };

    // `queries` is the provider's, which outlives these; a worker that said
    // its I/O runs and sends no metrics for `silentAfter` seconds counts as
    // having stopped when it last did.
    IsolatedTolvanTapProviderReports(IsolatedTolvanTapProviderReportsPort& port, const AudioQueries& queries,
        double silentAfter);
    IsolatedTolvanTapProviderReports(const IsolatedTolvanTapProviderReports&) = delete;
    IsolatedTolvanTapProviderReports& operator=(const IsolatedTolvanTapProviderReports&) = delete;

    // A pointer to this one that keeps its holder alive while locked: the
    // workers' output reaches the reports through it, and is dropped once
    // the holder has gone. Given once, before the first worker is heard.
    void attach(std::weak_ptr<IsolatedTolvanTapProviderReports> self) { self_ = std::move(self); }

    // Reads the worker's output from now on, line by line.
    void listen(const std::shared_ptr<IsolatedTapHandle>& handle);

    // ---- answered from the live worker's last report

    std::string sourceDevice(const std::string& bundleID) const;
    std::string targetDevice(const std::string& bundleID) const;
    // Keeps every live worker under the new default output `uid` where a
    // tap hears its application wherever it plays.
    void adoptDefaultOutput(const std::string& uid);
    BufferFrames bufferFrames(const std::string& bundleID) const;
    double sampleRate(const std::string& bundleID) const;
    float level(const std::string& bundleID) const;
    // Whether raw audio (or the worker's start, before any) lies within the
    // last 2 s; none without a running worker or with inconsistent times.
    std::optional<bool> recentAudioSignal(const std::string& bundleID) const;
    // Whether the worker's last I/O is older than `olderThan` seconds (true
    // when its process has ended).
    bool ioStale(const std::string& bundleID, double olderThan) const;
    // Whether the application's processes changed enough to rebuild its tap;
    // without `current`, they are read afresh.
    bool processGroupChanged(const std::string& bundleID, const std::optional<TapProcessIdentity>& current) const;
    // None without a live worker. Without `withProcesses`, `builtFor` is
    // left empty (a copy of several sets the caller does not read).
    std::optional<WorkerSnapshot> workerSnapshot(const std::string& bundleID, bool withProcesses) const;

private:
    void consume(const TapWorkerEvent& event, const std::shared_ptr<IsolatedTapHandle>& handle);
    void updateFigures(const TapWorkerEvent& event, IsolatedTapHandle& handle);

    IsolatedTolvanTapProviderReportsPort& port_;
    const AudioQueries& queries_;
    const double silentAfter_;
    std::weak_ptr<IsolatedTolvanTapProviderReports> self_;
    mutable std::mutex figuresLock_; // every worker's figures (see IsolatedTapHandle)
};

} // namespace tolvan
