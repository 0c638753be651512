#pragma once

// One tap-worker process as the service sees it: the child process and its
// pipes, the start outcome, and the metrics the worker last reported.
// Made and used by the isolated tap provider only; the engine holds it as an
// opaque handle.

#include "TolvanCore/TapProcessIdentity.hpp"
#include "TolvanCore/TapProviding.hpp"
#include "TolvanCore/TapWorkerState.hpp"

#include "WorkerProtocol/LineIO.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"
#include "Platform/Process/ChildProcess.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace tolvan {

struct TapWorkerEnvelope;
class WorkerStateWriter;

class IsolatedTapHandle final : public TapObject {
public:
    // `name` is what the worker's command line starts with (its argv[0]).
    IsolatedTapHandle(std::string bundleID, std::filesystem::path executable, std::vector<std::string> arguments,
        std::string name);
    // A worker that already runs (a spare), given to the application.
    IsolatedTapHandle(std::string bundleID, platform::process::ChildProcess running);
    ~IsolatedTapHandle() override;

    // Writes the envelope as one line to the worker's standard input; false
    // when it cannot be encoded or written.
    bool send(const TapWorkerEnvelope& envelope);
    // Hands a state to the worker's own writer and returns at once; only
    // the newest state not yet written is kept. Before the writer starts, or
    // once it has stalled, the state is dropped. Each is numbered, for the
    // worker to say when it applied it. A state equal to the one posted
    // before is not posted again (nor numbered): a change that concerns
    // other applications' workers leaves this one alone.
    void postState(TapWorkerState state);
    // The worker lost track of its state: the next one posted goes whole,
    // even if it equals the one posted before.
    void sendWholeState();
    // The number of the last state posted; 0 when none was.
    std::int64_t postedState();
    // Waits (at most `seconds`) until the worker has applied the state
    // numbered `sequence` (or a later one); whether it has. At once for 0, or
    // when the writer has stalled.
    bool waitForAppliedState(std::int64_t sequence, double seconds);
    // The worker applied the state numbered `sequence`.
    void stateApplied(std::int64_t sequence);
    // Starts the writer of later state lines (once the worker is ready);
    // `given` is the state the worker was sent whole at its start.
    void startStateWriter(std::function<void()> onStalled, const TapWorkerState& given);
    // Records the start outcome; only the first one counts.
    void signalReady(std::optional<std::string> error);

    const std::string bundleID;
    const double createdAt; // seconds since 1970
    platform::process::ChildProcess process;

    // Guarded by protocolLock.
    std::mutex protocolLock;
    LineBuffer protocolBuffer;
    std::optional<std::string> readyError;
    bool readySignaled = false;
    platform::dispatch::Semaphore ready{0};
    // The plug-in the worker said it was dying in: slot id and name.
    std::optional<std::pair<std::string, std::string>> crashedIn;
    // Signalled once the worker's output has ended (all of it read).
    platform::dispatch::Semaphore outputEnded{0};

    std::atomic<bool> intentionalStop{false};
    // Told to stop while still starting (a quit): its start makes no tap.
    // Set under the provider's state lock.
    bool startEnded = false;
    // It ended before it was asked to stop (it died): what its tap held
    // stays where the audio system holds it.
    std::atomic<bool> endedUnasked{false};
    TapProcessIdentity processIdentity;
    // Where the application played before its first tap, handed on to each
    // replacement: a platform may report a held application where its tap
    // plays it.
    std::set<std::uint32_t> outputDevicesBeforeTap;
    // The outputs its start was permitted for (the start back-off's issue).
    std::string creationIssue;

    // Guarded by the provider's state lock.
    double readyAt = 0; // uptime when it became live

    // Its figures, guarded by the lock of the provider's reports
    // (IsolatedTolvanTapProviderReports).
    float meterLevel = 0;
    double sampleRate = 0;
    std::int64_t tapBufferFrames = 0;
    std::int64_t outputBufferFrames = 0;
    std::int64_t latencySamples = 0;
    std::string sourceDeviceUID;
    std::string targetDeviceUID;
    double lastIOAt;           // seconds since 1970
    double lastRawAudioAt = 0; // 0 for never
    // The worker said its I/O, or its raw audio, still runs: its time is
    // now until it says otherwise (see TapWorkerEvent).
    bool ioRunning = false;
    bool rawAudioRunning = false;
    double heardAt = 0; // its last metrics line, seconds since 1970
    // Its meter has shown a sound since it began: what its tap renders, not
    // only what reaches it (it renders silence while its plug-ins load).
    bool soundShown = false;
    double tapRunsSince = 0;   // when it said its tap runs, by the service's clock; 0 before

private:
    std::mutex writeLock_; // one envelope line at a time
    std::mutex sequenceLock_;
    std::condition_variable stateAppliedSignal_;
    std::int64_t postedSequence_ = 0;  // guarded by sequenceLock_
    std::int64_t appliedSequence_ = 0; // guarded by sequenceLock_
    std::optional<TapWorkerState> lastPosted_; // guarded by sequenceLock_
    // Last: its thread writes through writeLock_ and the process.
    std::unique_ptr<WorkerStateWriter> stateWriter_;
};

} // namespace tolvan
