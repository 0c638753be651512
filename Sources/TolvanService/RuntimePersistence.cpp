#include "TolvanService/RuntimePersistence.hpp"

#include "TolvanService/QueueConfinement.hpp"

#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanConfigStore.hpp"
#include "TolvanCore/Log.hpp"

#include <chrono>
#include <exception>

namespace tolvan {

RuntimePersistence::RuntimePersistence(std::shared_ptr<TolvanConfigStore> store,
                                       platform::dispatch::SerialQueue& queue, Hooks hooks)
    : store_(std::move(store)), queue_(queue), hooks_(std::move(hooks)),
      writes_(std::make_shared<Writes>(static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count())))
{
}

RuntimePersistence::~RuntimePersistence()
{
    if (pendingControlSave_) *pendingControlSave_ = true;
}

bool RuntimePersistence::dirty() const
{
    assertOnQueue(queue_);
    return dirty_;
}

// One line per distinct failure: a disk that stays full does not flood the
// log every two seconds, and a new kind of failure is still reported.
bool RuntimePersistence::noteFailure(std::string& last, const std::string& what, const char* doing)
{
    if (what == last) return false;
    last = what;
    Log::info(std::string("tolvan: could not ") + doing + " the configuration: " + what);
    return true;
}

TolvanConfig RuntimePersistence::readStored()
{
    try {
        // Under the lock the application also takes: with no document yet,
        // both programs would otherwise write the first-run one at once.
        return store_->withExclusiveAccess([this] { return store_->load(); });
    } catch (const ConfigLockError& error) {
        // A folder that can be read but not written: the stored settings are
        // read as they are, and every save fails on the same lock, so the
        // file is never written over. Said once, before any change is made.
        TolvanConfig loaded = store_->loadWithoutWriting();
        if (lastSaveFailure_ != error.what()) {
            lastSaveFailure_ = error.what();
            Log::info(std::string("tolvan: read the configuration without its lock, which cannot be made (")
                      + error.what() + "); changes will not be saved");
            if (hooks_.noteHealth)
                hooks_.noteHealth("save-failed", std::string("changes cannot be saved: ") + error.what());
        }
        return loaded;
    }
}

std::optional<TolvanConfig> RuntimePersistence::tryLoad()
{
    assertOnQueue(queue_);
    try {
        TolvanConfig loaded = readStored();
        lastLoadFailure_.clear();
        for (const auto& note : loaded.dropUnreadablePluginStates()) Log::info("tolvan: stored configuration, " + note);
        return loaded;
    } catch (const std::exception& error) {
        noteFailure(lastLoadFailure_, error.what(), "read");
        return std::nullopt;
    }
}

std::optional<TolvanConfig> RuntimePersistence::loadAtStart()
{
    auto loaded = tryLoad();
    if (!loaded) {
        unreadableAtStart_ = true;
        Log::info("tolvan: running on the first-run defaults; the stored configuration is kept as it is until it "
                  "can be read");
    }
    return loaded;
}

// Called where no change is under way (before a request's change, at a
// retry), so none is lost when the defaults make way for the stored file.
bool RuntimePersistence::takeUpMendedConfiguration()
{
    assertOnQueue(queue_);
    if (!unreadableAtStart_) return false;
    const auto stored = tryLoad();
    if (!stored) return false;
    unreadableAtStart_ = false;
    dirty_ = false;
    Log::info("tolvan: the stored configuration can be read again; using it");
    if (hooks_.adoptStored) hooks_.adoptStored(*stored);
    ++writes_->revision;
    return true;
}

void RuntimePersistence::saveConfigToDisk(TolvanConfigStore& store, const TolvanConfig& config)
{
    store.withExclusiveAccess([&] {
        TolvanConfig merged = config;
        try {
            merged.adoptAppOwnedSettings(store.load());
        } catch (const std::exception&) {
            // Unreadable now: the engine's own values of those fields are written.
        }
        store.save(merged);
    });
}

RuntimePersistence::WriteOutcome RuntimePersistence::write(TolvanConfigStore& store, Writes& writes,
                                                           std::uint64_t number, const TolvanConfig& config)
{
    const std::lock_guard guard(writes.lock);
    if (number <= writes.written) return {true, std::nullopt};
    try {
        saveConfigToDisk(store, config);
    } catch (const std::exception& error) {
        return {false, std::string(error.what())};
    }
    writes.written = number;
    ++writes.revision;
    return {};
}

std::optional<std::string> RuntimePersistence::trySave(const TolvanConfig& config)
{
    assertOnQueue(queue_);
    // While the file that failed to read at start still cannot be read (as
    // last tried), nothing is written over it: the session's configuration
    // is only the defaults. The file is taken up once it reads, never here,
    // where it would drop the change this save is for.
    if (unreadableAtStart_) {
        dirty_ = true;
        scheduleRetry();
        return "the stored configuration cannot be read: " + lastLoadFailure_;
    }
    const std::uint64_t number = ++lastSaveNumber_;
    const WriteOutcome outcome = write(*store_, *writes_, number, config);
    settle(number, outcome.failure);
    return outcome.failure;
}

void RuntimePersistence::saveLater()
{
    assertOnQueue(queue_);
    if (!hooks_.writeOffQueue || !hooks_.onQueue || unreadableAtStart_) {
        (void)trySave(hooks_.currentConfig());
        return;
    }
    const std::uint64_t number = ++lastSaveNumber_;
    hooks_.writeOffQueue([this, alive = std::weak_ptr<bool>(alive_), store = store_, writes = writes_,
                          onQueue = hooks_.onQueue, number, config = hooks_.currentConfig()] {
        const WriteOutcome outcome = write(*store, *writes, number, config);
        if (outcome.superseded) return;
        onQueue([this, alive, number, failure = outcome.failure] {
            if (!alive.expired()) settle(number, failure);
        });
    });
}

void RuntimePersistence::settle(std::uint64_t number, const std::optional<std::string>& failure)
{
    assertOnQueue(queue_);
    if (number < settledSaveNumber_) return;
    settledSaveNumber_ = number;
    if (failure) {
        if (noteFailure(lastSaveFailure_, *failure, "save") && hooks_.noteHealth)
            hooks_.noteHealth("save-failed", "settings could not be saved: " + *failure);
        dirty_ = true;
        scheduleRetry();
        return;
    }
    if (!lastSaveFailure_.empty()) {
        Log::info("tolvan: configuration saved again");
        if (hooks_.noteHealth) hooks_.noteHealth("save-recovered", "settings saved again");
    }
    lastSaveFailure_.clear();
    dirty_ = false;
}

// One retry at a time; it writes the engine's configuration of that moment,
// so any number of failed saves in between cost one write.
void RuntimePersistence::scheduleRetry()
{
    if (retryScheduled_ || !hooks_.after) return;
    retryScheduled_ = true;
    const std::weak_ptr<bool> alive = alive_;
    hooks_.after(retryDelay, [this, alive] {
        if (alive.expired()) return;
        retryScheduled_ = false;
        if (takeUpMendedConfiguration()) return;
        if (dirty_) (void)trySave(hooks_.currentConfig());
    });
}

void RuntimePersistence::cancelPendingControlSave()
{
    if (pendingControlSave_) *pendingControlSave_ = true;
    pendingControlSave_.reset();
}

std::optional<std::string> RuntimePersistence::persist()
{
    assertOnQueue(queue_);
    cancelPendingControlSave();
    hooks_.pushStates();
    auto failure = trySave(hooks_.currentConfig());
    hooks_.syncAUSlots();
    return failure;
}

void RuntimePersistence::persistContinuousControl()
{
    assertOnQueue(queue_);
    cancelPendingControlSave();
    auto cancelled = std::make_shared<bool>(false);
    pendingControlSave_ = cancelled;
    const std::weak_ptr<bool> alive = alive_;
    hooks_.after(continuousSaveDelay, [this, alive, cancelled] {
        if (*cancelled || alive.expired()) return;
        pendingControlSave_.reset();
        saveLater();
    });
}

void RuntimePersistence::saveForShutdown()
{
    assertOnQueue(queue_);
    cancelPendingControlSave();
    (void)trySave(hooks_.currentConfig());
}

} // namespace tolvan
