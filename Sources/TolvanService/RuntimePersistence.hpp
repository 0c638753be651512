#pragma once

// Writing the engine's configuration to disk for the runtime: at once, or
// debounced for continuous controls, always inside the store's cross-process
// lock and always keeping the preferences the menu-bar application owns.
//
// A failed save is never silent: it is logged and put into the status's
// health once per distinct failure (a delayed save has no reply to carry
// it), the configuration stays dirty and a retry writes the engine's latest
// one.
// A configuration that could not be read at start is never overwritten by
// the first-run defaults the runtime fell back to: saves wait until the
// file reads again, and the stored configuration is then taken up, before
// the next request's change or at the next retry. One in a folder where the
// lock cannot be made (read but not written) is read without the lock; the
// health then says that changes cannot be saved, and every save fails on
// the lock until it can be made.
//
// A debounced save may be written off the state queue: a write can take a
// second on a busy disk, and every request would wait behind it. Saves are
// numbered in the order their configuration is taken on the queue, and a
// write never replaces a newer save's file with an older configuration.
//
// Lives on the runtime's state queue (construction included).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform::dispatch {
class SerialQueue;
}

namespace tolvan {

class TolvanConfigStore;
struct TolvanConfig;

class RuntimePersistence {
public:
    using Work = std::function<void()>;

    static constexpr double continuousSaveDelay = 0.25;
    static constexpr double retryDelay = 5.0;

    // What persistence asks of the runtime around it.
    struct Hooks {
        // The configuration a save writes: the engine's, at that moment.
        std::function<TolvanConfig()> currentConfig;
        // Sends every live worker its current state.
        std::function<void()> pushStates;
        // Brings the plug-in slots in line with the configuration.
        std::function<void()> syncAUSlots;
        // Takes up a configuration that became readable after failing at start.
        std::function<void(const TolvanConfig& stored)> adoptStored;
        // Runs work on the state queue `seconds` from now.
        std::function<void(double seconds, Work work)> after;
        // Puts an event into the status's health log.
        std::function<void(const std::string& kind, const std::string& detail)> noteHealth;
        // Runs a debounced save's write off the state queue; unset: it is
        // written on the queue.
        std::function<void(Work work)> writeOffQueue;
        // Runs work on the state queue: a write made off it reports there.
        std::function<void(Work work)> onQueue;
    };

    RuntimePersistence(std::shared_ptr<TolvanConfigStore> store, platform::dispatch::SerialQueue& queue, Hooks hooks);
    ~RuntimePersistence();
    RuntimePersistence(const RuntimePersistence&) = delete;
    RuntimePersistence& operator=(const RuntimePersistence&) = delete;

    // The stored configuration; none when it cannot be read (logged once
    // per distinct failure).
    std::optional<TolvanConfig> tryLoad();
    // The start-up read: like tryLoad, and a failure holds every save until
    // the file reads again.
    std::optional<TolvanConfig> loadAtStart();
    // When the file that failed to read at start reads now, the runtime
    // takes it up in place of the defaults (true). Call it before a change
    // is made, so the change applies on top of the stored configuration.
    bool takeUpMendedConfiguration();
    // The one way the configuration reaches the disk: a locked
    // read-merge-write, held while the file that failed to read at start
    // has not been taken up. Answers the failure's text, none when saved. A
    // failure is logged once per distinct failure, and the configuration
    // then stays dirty and is retried.
    std::optional<std::string> trySave(const TolvanConfig& config);

    // Pushes states, saves now and re-syncs the plug-in slots; answers the
    // save's failure text, none when saved.
    std::optional<std::string> persist();
    // Saves 0.25 s after the last call. The change has reached its worker
    // already: the request's handling sends it there.
    void persistContinuousControl();
    // The shutdown save: cancels a pending debounced save and saves once.
    void saveForShutdown();

    // A save failed (or waits for a readable file) and has not yet succeeded.
    bool dirty() const;

    // Grows by one with every configuration saved or taken up from the
    // file. It starts at the start time in milliseconds, so a client never
    // meets a restarted service's revision it already saw. Any thread.
    std::uint64_t configRevision() const { return writes_->revision.load(); }

private:
    // What every write shares, on the queue or off it.
    struct Writes {
        explicit Writes(std::uint64_t revision) : revision(revision) {}
        std::mutex lock;
        // The number of the newest save written.
        std::uint64_t written = 0;
        std::atomic<std::uint64_t> revision;
    };
    struct WriteOutcome {
        // A newer save was written first: this one wrote nothing.
        bool superseded = false;
        std::optional<std::string> failure;
    };
    // Writes save `number` unless a newer one is on disk. Any thread.
    static WriteOutcome write(TolvanConfigStore& store, Writes& writes, std::uint64_t number,
                              const TolvanConfig& config);
    // The debounced save: off the queue when a writer is given.
    void saveLater();
    // Takes the outcome of save `number` into the state, unless a newer
    // save's outcome is there already.
    void settle(std::uint64_t number, const std::optional<std::string>& failure);
    void cancelPendingControlSave();
    void scheduleRetry();
    // The stored configuration, under the lock, or read without it when the
    // lock cannot be made. Throws what reading throws.
    TolvanConfig readStored();
    // Throws what the store throws.
    static void saveConfigToDisk(TolvanConfigStore& store, const TolvanConfig& config);
    // True when the failure differs from the last one (and was logged).
    bool noteFailure(std::string& last, const std::string& what, const char* doing);

    const std::shared_ptr<TolvanConfigStore> store_;
    platform::dispatch::SerialQueue& queue_;
    Hooks hooks_;
    // Delayed work holds this weakly: it does nothing once persistence is gone.
    const std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::shared_ptr<bool> pendingControlSave_; // its flag: cancelled
    bool dirty_ = false;
    bool retryScheduled_ = false;
    bool unreadableAtStart_ = false;
    std::string lastLoadFailure_;
    std::string lastSaveFailure_;
    std::uint64_t lastSaveNumber_ = 0;
    std::uint64_t settledSaveNumber_ = 0;
    const std::shared_ptr<Writes> writes_;
};

} // namespace tolvan
