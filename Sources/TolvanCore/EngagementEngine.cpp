#include "TolvanCore/EngagementEngine.hpp"

#include "TolvanCore/GlobalListeningPolicy.hpp"
#include "TolvanCore/TolvanTapSafety.hpp"

#include "KelmarCore/Audio.hpp"

#include "Support/Clock.hpp"
#include "Support/UUID.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <system_error>
#include <thread>
#include <utility>

namespace tolvan {

namespace {


bool contains(const std::vector<std::string>& list, const std::string& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

TapHandle handleOf(const std::unordered_map<std::string, TapHandle>& handles, const std::string& bundleID)
{
    const auto it = handles.find(bundleID);
    return it == handles.end() ? nullptr : it->second;
}

// Whether a state silences its application: a direct-locked one only through
// its mute hold, any other through its mute or a timed mute still running.
bool holdsMute(const AppAudioState& state, double now)
{
    if (state.directLocked) return state.muteWhileBypassed;
    return state.muted || (state.timedMuteUntil && *state.timedMuteUntil > now);
}

// A state with every control at rest: what the engine assumes for an
// application it knows only by name.
AppAudioState restingState(const std::string& bundleID, const std::string& displayName)
{
    AppAudioState state;
    state.id = bundleID;
    state.displayName = displayName;
    return state;
}

void bypassSlot(std::vector<kelmar::EffectSlot>& slots, const std::string& slotID)
{
    for (kelmar::EffectSlot& slot : slots) {
        if (slot.id != slotID) continue;
        slot.bypassed = true;
        return;
    }
}

bool hasSlot(const std::vector<kelmar::EffectSlot>& slots, const std::string& slotID)
{
    return std::any_of(slots.begin(), slots.end(), [&](const kelmar::EffectSlot& s) { return s.id == slotID; });
}

// Tells `movingStreams` that the engine moves the application's streams,
// and that it is done once this goes.
class StreamMove {
public:
    StreamMove(const std::function<void(const std::string&, bool)>& told, std::string bundleID)
        : told_(told), bundleID_(std::move(bundleID))
    {
        if (told_) told_(bundleID_, true);
    }
    ~StreamMove()
    {
        if (told_) told_(bundleID_, false);
    }
    StreamMove(const StreamMove&) = delete;
    StreamMove& operator=(const StreamMove&) = delete;

private:
    const std::function<void(const std::string&, bool)>& told_;
    std::string bundleID_;
};

} // namespace

// ---- Construction and state --------------------------------------------------

EngagementEngine::EngagementEngine(PrivateTag, std::shared_ptr<TapProviding> taps, AutoDirectList autoDirect,
                                   double sampleRate)
    : taps_(std::move(taps))
    , sampleRate_(sampleRate)
    , autoDirect_(std::move(autoDirect))
{
}

EngagementEngine::~EngagementEngine() = default;

std::shared_ptr<EngagementEngine> EngagementEngine::create(TolvanConfig config, std::shared_ptr<TapProviding> taps,
                                                           AutoDirectList autoDirect, double sampleRate,
                                                           bool autoReconcile)
{
    auto engine = std::make_shared<EngagementEngine>(PrivateTag{}, std::move(taps), std::move(autoDirect), sampleRate);
    auto sane = std::make_shared<TolvanConfig>(sanitized(config));
    engine->stageFlag_.set(sane->stageModePersisted);
    {
        std::lock_guard guard(engine->lock_);
        engine->ephemeralApps_ = std::make_shared<const EphemeralApps>();
        engine->config_ = std::move(sane);
    }
    // No scheduler can be set yet, so this runs inline.
    if (autoReconcile) engine->reconcile();
    return engine;
}

TolvanConfig EngagementEngine::sanitized(const TolvanConfig& config)
{
    TolvanConfig out = config;
    std::erase_if(out.apps, [](const AppAudioState& app) { return !TolvanTapSafety::mayCapture(app.id); });
    for (AutoDuckRule& rule : out.duckRules) {
        std::erase_if(rule.duckedBundleIDs, [](const std::string& id) { return !TolvanTapSafety::mayCapture(id); });
    }
    const kelmar::GlobalListeningSettings& gl = config.globalListening;
    out.globalListening = kelmar::GlobalListeningSettings(gl.enabled, gl.equalizer, gl.balancer, gl.audioUnitSlots);
    return out;
}

std::shared_ptr<const TolvanConfig> EngagementEngine::config() const
{
    std::lock_guard guard(lock_);
    return config_;
}

std::vector<HealthEvent> EngagementEngine::healthLog() const
{
    std::lock_guard guard(healthLock_);
    return {healthLog_.begin(), healthLog_.end()};
}

AutoDirectList EngagementEngine::autoDirect() const
{
    std::lock_guard guard(lock_);
    return autoDirect_;
}

void EngagementEngine::log(std::string kind, std::string detail)
{
    HealthEvent event{kelmar::UUID::make(), kelmar::Clock::secondsSince1970(), std::move(kind), std::move(detail)};
    {
        std::lock_guard guard(healthLock_);
        healthLog_.push_back(event);
        while (healthLog_.size() > maxHealthEvents) healthLog_.pop_front();
    }
    if (onHealthEvent) onHealthEvent(event);
}

bool EngagementEngine::suppressedByFlags() const noexcept
{
    return stageFlag_.get() || shutdownFlag_.get() || hardwareSuspended_.get();
}

// ---- Decisions ---------------------------------------------------------------

const AppAudioState* EngagementEngine::managedAppLocked(const std::string& bundleID) const
{
    for (const AppAudioState& app : config_->apps) {
        if (app.id == bundleID) return &app;
    }
    const auto it = ephemeralApps_->find(bundleID);
    return it == ephemeralApps_->end() ? nullptr : &it->second;
}

std::vector<EngagementEngine::StandingLevel> EngagementEngine::heldFromTheStart(const TolvanConfig& config, double now)
{
    std::vector<StandingLevel> held;
    if (config.stageModePersisted) return held;
    for (const AppAudioState& app : config.apps) {
        if (!TolvanTapSafety::mayCapture(app.id) || isProtected(app.id) || contains(config.hiddenAppIDs, app.id)) continue;
        double lowest = app.volume;
        for (const auto& [device, level] : app.volumePerDevice) lowest = std::fmin(lowest, level);
        const bool muted = holdsMute(app, now);
        const bool turnedDown = !app.directLocked && lowest < 1.0;
        if (muted || turnedDown) held.push_back({app.id, turnedDown ? faderGain(lowest) : 1.0, muted});
    }
    return held;
}

bool EngagementEngine::wantsTapLocked(const std::string& bundleID) const
{
    if (suppressedByFlags()) return false;
    if (!TolvanTapSafety::mayCapture(bundleID)) return false;
    if (contains(config_->hiddenAppIDs, bundleID)) return false;
    const AppAudioState* state = managedAppLocked(bundleID);
    if (state == nullptr) return false;
    if (creationEligibility_ && !creationEligibility_->contains(bundleID)) return false;
    // A mute or a Solo needs a tap to silence the application, even a
    // direct-locked one.
    if (holdsMute(*state, kelmar::Clock::secondsSince1970())) return true;
    if (soloAppIDs_ && !soloAppIDs_->contains(bundleID)) return true;
    if (state->directLocked) return false;
    if (state->isEngaged()) return true;
    return forceEngaged_.contains(bundleID) || duckedByActiveTrigger(*config_, activeTriggers_, bundleID);
}

// An application that nothing else engages still needs a tap to be ducked
// by a rule whose trigger is active.
bool EngagementEngine::duckedByActiveTrigger(const TolvanConfig& config, const BundleIDs& activeTriggers,
                                             const std::string& bundleID)
{
    return std::any_of(config.duckRules.begin(), config.duckRules.end(), [&](const AutoDuckRule& rule) {
        return rule.enabled && activeTriggers.contains(rule.triggerBundleID)
            && std::find(rule.duckedBundleIDs.begin(), rule.duckedBundleIDs.end(), bundleID)
                   != rule.duckedBundleIDs.end();
    });
}

bool EngagementEngine::holdsMuteLocked(const std::string& bundleID) const
{
    const AppAudioState* state = managedAppLocked(bundleID);
    if (state == nullptr || !TolvanTapSafety::mayCapture(bundleID)) return false;
    return holdsMute(*state, kelmar::Clock::secondsSince1970());
}

bool EngagementEngine::isProtected(std::string_view bundleID) { return !TolvanTapSafety::mayCapture(bundleID); }

bool EngagementEngine::wantsTap(const std::string& bundleID) const
{
    std::lock_guard guard(lock_);
    return wantsTapLocked(bundleID);
}

bool EngagementEngine::hasTap(const std::string& bundleID) const
{
    std::lock_guard guard(lock_);
    return tapHandles_.contains(bundleID);
}

std::vector<std::string> EngagementEngine::engagedBundleIDs() const
{
    std::vector<std::string> ids;
    {
        std::lock_guard guard(lock_);
        ids.reserve(tapHandles_.size());
        for (const auto& entry : tapHandles_) ids.push_back(entry.first);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool EngagementEngine::hasControlFailure(const std::string& bundleID) const
{
    std::lock_guard guard(lock_);
    return failingTaps_.contains(bundleID) && !tapHandles_.contains(bundleID) && wantsTapLocked(bundleID);
}

// ---- Taps held -------------------------------------------------------------

TapHandle EngagementEngine::detachLocked(const std::string& bundleID, bool forgetFailure)
{
    TapHandle handle;
    if (auto it = tapHandles_.find(bundleID); it != tapHandles_.end()) {
        handle = std::move(it->second);
        tapHandles_.erase(it);
    }
    if (forgetFailure) failingTaps_.erase(bundleID);
    return handle;
}

void EngagementEngine::destroyDetached(const std::vector<TapHandle>& handles)
{
    for (const TapHandle& handle : handles) {
        if (handle) taps_->destroyTap(handle);
    }
}

// ---- Reconciliation ----------------------------------------------------------

void EngagementEngine::requestReconcile()
{
    if (reconciliationScheduler) {
        reconciliationScheduler();
        return;
    }
    reconcile();
}

void EngagementEngine::reconcile()
{
    const bool suppressed = suppressedByFlags();

    ConfigPtr config;
    EphemeralPtr ephemeral;
    BundleIDs forced;
    std::optional<BundleIDs> eligible;
    std::optional<BundleIDs> solo;
    BundleIDs activeTriggers;
    std::vector<std::string> held;
    {
        std::lock_guard guard(lock_);
        config = config_;
        ephemeral = ephemeralApps_;
        forced = forceEngaged_;
        eligible = creationEligibility_;
        solo = soloAppIDs_;
        activeTriggers = activeTriggers_;
    }

    // Configured records first (a later duplicate wins), then ephemeral
    // states the configuration does not hold.
    std::map<std::string, AppAudioState> known;
    for (const AppAudioState& app : config->apps) known.insert_or_assign(app.id, app);
    for (const auto& [id, state] : *ephemeral) known.try_emplace(id, state);

    {
        std::lock_guard guard(lock_);
        for (const auto& entry : tapHandles_) held.push_back(entry.first);
    }
    // Taps whose application left both the configuration and the ephemeral
    // states: known for this pass only so that they are released.
    BundleIDs orphans;
    for (const std::string& id : held) {
        if (known.contains(id)) continue;
        orphans.insert(id);
        known.emplace(id, restingState(id, id));
    }

    const double now = kelmar::Clock::secondsSince1970();
    std::vector<std::string> creations;
    for (const auto& [id, state] : known) {
        const bool soloSuppressed = solo && !solo->contains(id);
        const bool desired = !suppressed && TolvanTapSafety::mayCapture(id) && !contains(config->hiddenAppIDs, id)
            && !orphans.contains(id) && (!eligible || eligible->contains(id))
            && (holdsMute(state, now) || soloSuppressed
                || (!state.directLocked
                    && (state.isEngaged() || forced.contains(id)
                        || duckedByActiveTrigger(*config, activeTriggers, id))));

        bool holds = false;
        {
            std::lock_guard guard(lock_);
            holds = tapHandles_.contains(id);
        }
        if (!desired && !holds) continue;

        if (!desired) {
            std::vector<TapHandle> released;
            {
                std::lock_guard guard(lock_);
                if (!wantsTapLocked(id)) released.push_back(detachLocked(id));
            }
            if (!released.empty() && released.front()) {
                const StreamMove move(movingStreams, id);
                destroyDetached(released);
            }
            std::lock_guard guard(lock_);
            failingTaps_.erase(id);
            continue;
        }

        // A tap already held stays as it is: what the application's worker
        // renders reaches it as its state.
        if (!holds) creations.push_back(id);
    }
    createAll(creations, known);

    // Taps stored by another operation during this pass for applications
    // this pass did not know.
    std::vector<TapHandle> swept;
    {
        std::lock_guard guard(lock_);
        std::vector<std::string> strays;
        for (const auto& entry : tapHandles_) {
            if (!known.contains(entry.first)) strays.push_back(entry.first);
        }
        for (const std::string& id : strays) swept.push_back(detachLocked(id));
    }
    destroyDetached(swept);
}

void EngagementEngine::takeUpNewlyWanted()
{
    {
        std::lock_guard guard(creationLock_);
        ++takeUpRequests_;
    }
    creationWake_.notify_all();
}

std::vector<std::pair<std::string, AppAudioState>> EngagementEngine::wantedWithoutTap(const BundleIDs& skipped) const
{
    std::vector<std::pair<std::string, AppAudioState>> wanted;
    std::lock_guard guard(lock_);
    const auto consider = [&](const std::string& id) {
        if (skipped.contains(id) || tapHandles_.contains(id) || creating_.contains(id) || !wantsTapLocked(id)) return;
        if (std::any_of(wanted.begin(), wanted.end(), [&](const auto& entry) { return entry.first == id; })) return;
        wanted.emplace_back(id, *managedAppLocked(id));
    };
    for (const AppAudioState& app : config_->apps) consider(app.id);
    for (const auto& entry : *ephemeralApps_) consider(entry.first);
    return wanted;
}

void EngagementEngine::createAll(const std::vector<std::string>& bundleIDs, std::map<std::string, AppAudioState>& known)
{
    // Starting a tap may take a while (a worker process starts and answers):
    // one after the other, hundreds of applications would take minutes. So
    // as many start at once as the provider allows, each on a thread of its
    // own, and a start that ends makes room for the next at once; taps
    // wanted after the pass began join it (see takeUpNewlyWanted) instead of
    // waiting for its slowest start.
    const std::size_t fanOut = std::max<std::size_t>(1, taps_->concurrentCreations());
    std::deque<std::string> waiting(bundleIDs.begin(), bundleIDs.end());
    BundleIDs started(bundleIDs.begin(), bundleIDs.end());
    std::size_t running = 0;
    std::vector<std::thread> threads;
    const auto create = [this, &running](const std::string& bundleID) {
        createAndCommit(bundleID);
        {
            std::lock_guard ended(creationLock_);
            --running;
        }
        creationWake_.notify_all();
    };
    std::unique_lock guard(creationLock_);
    std::uint64_t takenUp = takeUpRequests_;
    for (;;) {
        if (takeUpRequests_ != takenUp) {
            takenUp = takeUpRequests_;
            guard.unlock();
            auto more = wantedWithoutTap(started);
            guard.lock();
            for (auto& [id, state] : more) {
                started.insert(id);
                known.try_emplace(id, std::move(state));
                waiting.push_back(id);
            }
        }
        while (!waiting.empty() && running < fanOut) {
            std::string id = std::move(waiting.front());
            waiting.pop_front();
            ++running;
            try {
                threads.emplace_back(create, id);
            } catch (const std::system_error&) {
                // No thread for it: made here, while the others run on.
                guard.unlock();
                create(id);
                guard.lock();
            }
        }
        if (waiting.empty() && running == 0) break;
        creationWake_.wait(guard);
    }
    guard.unlock();
    for (std::thread& thread : threads) thread.join();
}

void EngagementEngine::createAndCommit(const std::string& bundleID)
{
    // Counted as being made until it is stored or has failed, so that no
    // pass that takes up newly wanted taps starts it a second time.
    {
        std::lock_guard guard(lock_);
        ++creating_[bundleID];
    }
    const auto madeLocked = [&] {
        if (--creating_[bundleID] == 0) creating_.erase(bundleID);
    };
    const StreamMove move(movingStreams, bundleID);
    TapHandle handle = taps_->createTap(bundleID);
    if (!handle) {
        bool firstFailure = false;
        {
            std::lock_guard guard(lock_);
            madeLocked();
            firstFailure = failingTaps_.insert(bundleID).second;
        }
        if (firstFailure) log("tap-failure", "could not create tap for " + bundleID + "; staying direct");
        return;
    }

    bool committed = false;
    bool recovered = false;
    {
        std::lock_guard guard(lock_);
        madeLocked();
        if (wantsTapLocked(bundleID) && !tapHandles_.contains(bundleID)) {
            tapHandles_.emplace(bundleID, handle);
            committed = true;
            recovered = failingTaps_.erase(bundleID) > 0;
        }
    }
    if (!committed) {
        taps_->destroyTap(handle);
        return;
    }
    if (recovered) log("tap-recovered", bundleID + " is now controlled");
}

// ---- Refresh, release and revert ---------------------------------------------

void EngagementEngine::refreshTap(const std::string& bundleID)
{
    if (refreshScheduler) {
        refreshScheduler(bundleID);
        return;
    }
    performTapRefresh(bundleID);
}

void EngagementEngine::refreshTaps(const std::vector<std::string>& bundleIDs)
{
    const BundleIDs ordered(bundleIDs.begin(), bundleIDs.end());
    for (const std::string& id : ordered) refreshTap(id);
}

void EngagementEngine::performTapRefresh(const std::string& bundleID)
{
    TapHandle old;
    {
        std::lock_guard guard(lock_);
        if (wantsTapLocked(bundleID)) old = handleOf(tapHandles_, bundleID);
    }
    if (!old) {
        requestReconcile();
        return;
    }

    const StreamMove move(movingStreams, bundleID);
    TapHandle fresh = taps_->createTap(bundleID);
    if (!fresh) {
        // The old tap goes too: the application is direct until the
        // reconcile asked for below makes a tap again.
        std::vector<TapHandle> removed;
        {
            std::lock_guard guard(lock_);
            if (handleOf(tapHandles_, bundleID) == old) removed.push_back(detachLocked(bundleID));
        }
        destroyDetached(removed);
        requestReconcile();
        return;
    }

    bool swapped = false;
    {
        std::lock_guard guard(lock_);
        auto it = tapHandles_.find(bundleID);
        if (it != tapHandles_.end() && it->second == old && wantsTapLocked(bundleID)) {
            it->second = fresh;
            swapped = true;
        }
    }
    if (swapped) {
        taps_->retireReplacedTap(old);
    } else {
        taps_->destroyTap(fresh);
    }
    requestReconcile();
}

void EngagementEngine::releaseTap(const std::string& bundleID, const std::string& reason,
                                  const TapHandle& expectedHandle)
{
    TapHandle removed;
    {
        std::lock_guard guard(lock_);
        const TapHandle stored = handleOf(tapHandles_, bundleID);
        if (expectedHandle && stored != expectedHandle) return;
        removed = detachLocked(bundleID);
    }
    if (!removed) return;
    {
        const StreamMove move(movingStreams, bundleID);
        taps_->destroyTap(removed);
    }
    log("tap-released", bundleID + " released: " + reason);
}

void EngagementEngine::autoRevert(const std::string& bundleID, const std::string& reason)
{
    TapHandle removed;
    ConfigPtr previous;
    {
        std::lock_guard writer(writeLock_);
        // Built from the configuration in force, which no one else replaces
        // while the writer lock is held.
        std::shared_ptr<TolvanConfig> next;
        if (auto record = config_->app(bundleID)) {
            record->volume = 1.0;
            record->muted = false;
            record->chain = kelmar::ChainSettings::empty();
            record->redirectUID.clear();
            record->timedMuteUntil.reset();
            record->volumePerDevice.clear();
            next = std::make_shared<TolvanConfig>(*config_);
            next->upsertApp(*record);
        }
        std::lock_guard guard(lock_);
        removed = detachLocked(bundleID);
        if (next) previous = std::exchange(config_, std::move(next));
    }
    if (removed) {
        const StreamMove move(movingStreams, bundleID);
        taps_->destroyTap(removed);
    }
    log("auto-revert", bundleID + " reverted to direct: " + reason);
}

void EngagementEngine::autoRevertAUSlot(const std::string& slotID, const std::string& reason)
{
    // Where the slot is used first: an application's chain (records and
    // slots in order), then the system output, then global listening.
    enum class Owner { none, app, systemOutput, globalListening };
    Owner owner = Owner::none;
    std::string ownerName;
    ConfigPtr previous;
    {
        // The search and the new configuration are made under the writer
        // lock alone; the engine lock only publishes the result.
        std::lock_guard writer(writeLock_);
        std::size_t appIndex = 0;
        for (; appIndex < config_->apps.size(); ++appIndex) {
            if (hasSlot(config_->apps[appIndex].chain.slots, slotID)) break;
        }
        if (appIndex < config_->apps.size()) {
            owner = Owner::app;
            ownerName = config_->apps[appIndex].displayName;
        } else if (hasSlot(config_->systemRows.systemChain.slots, slotID)) {
            owner = Owner::systemOutput;
            ownerName = "system output";
        } else if (hasSlot(config_->globalListening.audioUnitSlots, slotID)) {
            owner = Owner::globalListening;
            ownerName = "global listening";
        }
        if (owner != Owner::none) {
            auto next = std::make_shared<TolvanConfig>(*config_);
            switch (owner) {
            case Owner::app:
                bypassSlot(next->apps[appIndex].chain.slots, slotID);
                break;
            case Owner::systemOutput:
                bypassSlot(next->systemRows.systemChain.slots, slotID);
                break;
            case Owner::globalListening:
                bypassSlot(next->globalListening.audioUnitSlots, slotID);
                break;
            case Owner::none:
                break;
            }
            std::lock_guard guard(lock_);
            previous = std::exchange(config_, std::move(next));
        }
    }
    if (owner == Owner::none) return;
    log("au-crash", ownerName + ": " + reason);
    // The system output's chain is not the engine's to rebuild.
    if (owner != Owner::systemOutput) requestReconcile();
}

void EngagementEngine::releaseAllTapsForShutdown()
{
    shutdownFlag_.set(true);
    std::vector<TapHandle> handles;
    {
        std::lock_guard guard(lock_);
        std::vector<std::string> ids;
        for (const auto& entry : tapHandles_) ids.push_back(entry.first);
        for (const std::string& id : ids) handles.push_back(detachLocked(id, true));
    }
    taps_->destroyTaps(handles);
    if (handles.empty()) {
        log("shutdown", "no taps to release");
    } else {
        log("shutdown", "released " + std::to_string(handles.size()) + " tap(s); audio returns to the OS");
    }
}

void EngagementEngine::setHardwareSuspended(bool suspended)
{
    hardwareSuspended_.set(suspended);
    requestReconcile();
}

// ---- Configuration changes ---------------------------------------------------

void EngagementEngine::install(TolvanConfig config, std::optional<AutoDirectList> imported, bool reconcileAfter)
{
    auto next = std::make_shared<TolvanConfig>(sanitized(config));
    ConfigPtr previous;
    {
        std::lock_guard writer(writeLock_);
        // Only setStageMode turns stage mode on or off; it waits for this
        // writer, so the flag read here is the one in force when publishing.
        next->stageModePersisted = stageFlag_.get();
        std::lock_guard guard(lock_);
        if (imported) std::swap(autoDirect_, *imported);
        // New rules start without active triggers: the next report of them
        // counts under the new rules.
        if (next->duckRules != config_->duckRules) activeTriggers_.clear();
        previous = std::exchange(config_, std::move(next));
    }
    if (reconcileAfter) requestReconcile();
}

void EngagementEngine::apply(TolvanConfig config) { install(std::move(config), std::nullopt, true); }

void EngagementEngine::setConfigWithoutReconcile(TolvanConfig config)
{
    install(std::move(config), std::nullopt, false);
}

void EngagementEngine::applyImportedConfig(TolvanConfig config, AutoDirectList autoDirect)
{
    install(std::move(config), std::move(autoDirect), true);
}

void EngagementEngine::mutateConfig(const std::function<void(TolvanConfig&)>& change)
{
    TolvanConfig copy = *config();
    change(copy);
    apply(std::move(copy));
}

void EngagementEngine::updateApp(const AppAudioState& state)
{
    storeApp(state);
    requestReconcile();
}

void EngagementEngine::updateAppLevel(const AppAudioState& state)
{
    if (!storeApp(state)) requestReconcile();
}

bool EngagementEngine::storeApp(const AppAudioState& state)
{
    ConfigPtr previous;
    std::lock_guard writer(writeLock_);
    {
        std::lock_guard guard(lock_);
        // Every other holder took its reference under this lock; with none
        // left, none can read the configuration while it changes. The fence
        // orders this change after the reads of the last holder to let go.
        if (config_.use_count() == 1) {
            std::atomic_thread_fence(std::memory_order_acquire);
            config_->upsertApp(state);
            return tapHandles_.contains(state.id) && wantsTapLocked(state.id);
        }
    }
    auto next = std::make_shared<TolvanConfig>(*config_);
    next->upsertApp(state);
    std::lock_guard guard(lock_);
    previous = std::exchange(config_, std::move(next));
    return tapHandles_.contains(state.id) && wantsTapLocked(state.id);
}

void EngagementEngine::setAutoDirect(AutoDirectList autoDirect)
{
    {
        std::lock_guard guard(lock_);
        std::swap(autoDirect_, autoDirect);
    }
    requestReconcile();
}

void EngagementEngine::setCreationEligibility(std::optional<BundleIDs> eligible)
{
    std::lock_guard guard(lock_);
    std::swap(creationEligibility_, eligible);
}

bool EngagementEngine::stageMode() const noexcept { return stageFlag_.get(); }

void EngagementEngine::setStageMode(bool on)
{
    // First, so that no decision wants a tap from here on.
    stageFlag_.set(on);
    std::vector<TapHandle> handles;
    std::size_t mutedCount = 0;
    ConfigPtr previous;
    {
        std::lock_guard writer(writeLock_);
        std::shared_ptr<TolvanConfig> next;
        if (config_->stageModePersisted != on) {
            next = std::make_shared<TolvanConfig>(*config_);
            next->stageModePersisted = on;
        }
        std::lock_guard guard(lock_);
        if (next) previous = std::exchange(config_, std::move(next));
        if (on) {
            soloAppIDs_.reset();
            std::vector<std::string> ids;
            for (const auto& entry : tapHandles_) ids.push_back(entry.first);
            for (const std::string& id : ids) {
                if (holdsMuteLocked(id)) ++mutedCount;
                handles.push_back(detachLocked(id, true));
            }
        }
    }
    taps_->destroyTaps(handles);

    if (!on) {
        log("stage-mode", "released");
        requestReconcile();
        return;
    }
    std::string detail = "engaged: every app tap released to the OS direct path";
    if (mutedCount > 0) {
        detail += ", including " + std::to_string(mutedCount) + " muted app(s), which are audible until bypass ends";
    }
    log("stage-mode", std::move(detail));
}

void EngagementEngine::setSoloApps(const BundleIDs& bundleIDs)
{
    BundleIDs kept;
    for (const std::string& id : bundleIDs) {
        if (TolvanTapSafety::mayCapture(id)) kept.insert(id);
    }
    std::optional<BundleIDs> next;
    if (!kept.empty()) next = std::move(kept);
    {
        std::lock_guard guard(lock_);
        // Stage mode ends Solo and keeps it off.
        if (stageFlag_.get()) next.reset();
        std::swap(soloAppIDs_, next);
    }
    requestReconcile();
}

EngagementEngine::BundleIDs EngagementEngine::soloedBundleIDs() const
{
    std::lock_guard guard(lock_);
    return soloAppIDs_.value_or(BundleIDs{});
}

bool EngagementEngine::soloActive() const
{
    std::lock_guard guard(lock_);
    return soloAppIDs_.has_value();
}

bool EngagementEngine::isSoloSuppressed(const std::string& bundleID) const
{
    std::lock_guard guard(lock_);
    return soloAppIDs_ && !soloAppIDs_->contains(bundleID);
}

void EngagementEngine::setForceEngaged(const BundleIDs& bundleIDs, const std::map<std::string, std::string>& names)
{
    BundleIDs kept;
    for (const std::string& id : bundleIDs) {
        if (TolvanTapSafety::mayCapture(id)) kept.insert(id);
    }
    EphemeralPtr previousEphemeral;
    {
        // forceEngaged_ and ephemeralApps_ change only under the writer
        // lock, so both are read here without the engine lock.
        std::lock_guard writer(writeLock_);
        if (kept == forceEngaged_) return;
        // The states that stay, and a resting one for each forced
        // application known neither to the configuration nor already.
        auto ephemeral = std::make_shared<EphemeralApps>();
        for (const auto& [id, state] : *ephemeralApps_) {
            if (kept.contains(id)) ephemeral->emplace(id, state);
        }
        for (const std::string& id : kept) {
            const bool configured = std::any_of(config_->apps.begin(), config_->apps.end(),
                                                [&](const AppAudioState& app) { return app.id == id; });
            if (configured || ephemeral->contains(id)) continue;
            const auto name = names.find(id);
            ephemeral->emplace(id, restingState(id, name == names.end() ? id : name->second));
        }
        std::lock_guard guard(lock_);
        previousEphemeral = std::exchange(ephemeralApps_, std::move(ephemeral));
        std::swap(forceEngaged_, kept);
    }
    requestReconcile();
}

// ---- Smart-feature inputs ----------------------------------------------------

void EngagementEngine::setFollowMe(std::optional<std::string> hero, double backgroundGain)
{
    // NaN becomes 0 here.
    const double clamped = std::fmin(std::fmax(backgroundGain, 0.0), 1.0);
    std::lock_guard guard(lock_);
    std::swap(followMeHero_, hero);
    followMeBackgroundGain_ = clamped;
}

void EngagementEngine::setLoudnessGuard(bool active, double ceilingDBFS)
{
    const double linear = active ? kelmar::Audio::linear(std::fmin(ceilingDBFS, 0.0)) : 1.0;
    std::lock_guard guard(lock_);
    loudnessGuardActive_ = active;
    loudnessCeilingLinear_ = linear;
}

void EngagementEngine::setSmartProtected(BundleIDs bundleIDs)
{
    std::lock_guard guard(lock_);
    std::swap(smartProtectedApps_, bundleIDs);
}

void EngagementEngine::setSoftMasterGain(double gain)
{
    std::lock_guard guard(lock_);
    softMasterGain_ = gain;
}

void EngagementEngine::setManualDuckDB(double db)
{
    std::lock_guard guard(lock_);
    manualDuckDB_ = db;
}

void EngagementEngine::setAutoDuck(BundleIDs bundleIDs, double db)
{
    std::lock_guard guard(lock_);
    std::swap(autoDuckApps_, bundleIDs);
    autoDuckDB_ = db;
}

std::optional<std::string> EngagementEngine::followMeHero() const
{
    std::lock_guard guard(lock_);
    return followMeHero_;
}

double EngagementEngine::followMeBackgroundGain() const
{
    std::lock_guard guard(lock_);
    return followMeBackgroundGain_;
}

EngagementEngine::BundleIDs EngagementEngine::smartProtectedApps() const
{
    std::lock_guard guard(lock_);
    return smartProtectedApps_;
}

bool EngagementEngine::loudnessGuardActive() const
{
    std::lock_guard guard(lock_);
    return loudnessGuardActive_;
}

double EngagementEngine::loudnessCeilingLinear() const
{
    std::lock_guard guard(lock_);
    return loudnessCeilingLinear_;
}

double EngagementEngine::softMasterGain() const
{
    std::lock_guard guard(lock_);
    return softMasterGain_;
}

double EngagementEngine::manualDuckDB() const
{
    std::lock_guard guard(lock_);
    return manualDuckDB_;
}

double EngagementEngine::autoDuckDB() const
{
    std::lock_guard guard(lock_);
    return autoDuckDB_;
}

EngagementEngine::BundleIDs EngagementEngine::autoDuckApps() const
{
    std::lock_guard guard(lock_);
    return autoDuckApps_;
}

std::string EngagementEngine::currentDefaultOutputUID() const
{
    std::lock_guard guard(lock_);
    return currentDefaultOutputUID_;
}

// ---- Routes and default output -----------------------------------------------

double EngagementEngine::effectiveVolumeOn(const AppAudioState& state, const std::string& defaultOutputUID)
{
    const std::string& route = state.redirectUID.empty() ? defaultOutputUID : state.redirectUID;
    const auto it = state.volumePerDevice.find(route);
    return it == state.volumePerDevice.end() ? state.volume : it->second;
}

double EngagementEngine::effectiveVolume(const AppAudioState& state) const
{
    std::lock_guard guard(lock_);
    return effectiveVolumeOn(state, currentDefaultOutputUID_);
}

std::vector<std::string> EngagementEngine::defaultOutputChanged(const std::string& uid, bool reconcile)
{
    // The lock covers the swap of the UID and the configuration it is
    // compared under; the comparison itself runs on that immutable
    // configuration after it.
    std::string previous = uid;
    ConfigPtr config;
    {
        std::lock_guard guard(lock_);
        config = config_;
        std::swap(currentDefaultOutputUID_, previous);
    }
    std::vector<std::string> changed;
    for (const AppAudioState& app : config->apps) {
        const double before = effectiveVolumeOn(app, previous);
        if (std::fabs(effectiveVolumeOn(app, uid) - before) > 0.0001) changed.push_back(app.id);
    }
    if (reconcile) requestReconcile();
    return changed;
}

namespace {

std::string routeIn(const TolvanConfig& config, const std::string& bundleID)
{
    if (contains(config.hiddenAppIDs, bundleID)) return "";
    for (const WorkspaceLane& lane : config.lanes) {
        if (lane.locked && lane.appBundleID == bundleID) return lane.deviceUID;
    }
    for (const AppAudioState& app : config.apps) {
        if (app.id == bundleID) return app.redirectUID;
    }
    return "";
}

} // namespace

std::string EngagementEngine::routeFor(const std::string& bundleID) const
{
    ConfigPtr config;
    {
        std::lock_guard guard(lock_);
        config = config_;
    }
    std::string route = routeIn(*config, bundleID);
    if (route.empty() && playingOutput && !contains(config->hiddenAppIDs, bundleID)) route = playingOutput(bundleID);
    return route;
}

std::vector<std::string> EngagementEngine::bundleIDsUsingDefaultOutput(
    const std::function<bool(const std::string& uid)>& deviceExists) const
{
    ConfigPtr config;
    {
        std::lock_guard guard(lock_);
        config = config_;
    }
    std::vector<std::string> out;
    for (const std::string& id : engagedBundleIDs()) {
        const std::string route = routeIn(*config, id);
        if (route.empty() || !deviceExists(route)) out.push_back(id);
    }
    return out;
}

std::string EngagementEngine::validateRedirect(const std::string& bundleID, const std::string& requestedUID)
{
    ConfigPtr config;
    {
        std::lock_guard guard(lock_);
        config = config_;
    }
    for (const WorkspaceLane& lane : config->lanes) {
        if (!lane.locked || lane.deviceUID != requestedUID) continue;
        if (contains(config->hiddenAppIDs, lane.appBundleID) || lane.appBundleID == bundleID) continue;
        log("lane-protect", bundleID + " kept out of locked lane on " + requestedUID);
        const auto record = config->app(bundleID);
        return record ? record->redirectUID : "";
    }
    return requestedUID;
}

std::vector<std::string> EngagementEngine::deviceReconnected(const std::string& uid) const
{
    ConfigPtr config;
    {
        std::lock_guard guard(lock_);
        config = config_;
    }
    std::vector<std::string> out;
    for (const WorkspaceLane& lane : config->lanes) {
        if (lane.locked && lane.deviceUID == uid && !contains(config->hiddenAppIDs, lane.appBundleID)) {
            out.push_back(lane.appBundleID);
        }
    }
    return out;
}

// ---- Auto-Duck ---------------------------------------------------------------

void EngagementEngine::setActiveTriggers(const BundleIDs& triggers)
{
    ConfigPtr config;
    {
        std::lock_guard guard(lock_);
        config = config_;
    }
    BundleIDs active;
    for (const std::string& id : triggers) {
        if (!contains(config->hiddenAppIDs, id)) active.insert(id);
    }
    bool changed = false;
    {
        std::lock_guard guard(lock_);
        changed = activeTriggers_ != active;
        if (changed) std::swap(activeTriggers_, active);
    }
    // The taps the new triggers need are made by a reconcile, on the
    // owner's tap-lifecycle path and within the creation eligibility, never
    // here on the caller's thread.
    if (changed && !suppressedByFlags()) requestReconcile();
}

// ---- Tap worker state --------------------------------------------------------

std::optional<TapWorkerState> EngagementEngine::tapWorkerState(const std::string& bundleID) const
{
    std::lock_guard guard(lock_);
    const AppAudioState* record = managedAppLocked(bundleID);
    if (record == nullptr) return std::nullopt;
    const TolvanConfig& config = *config_;

    TapWorkerState state;
    state.currentDefaultOutputUID = currentDefaultOutputUID_;
    state.sampleRate = sampleRate_;

    // A hidden application passes through untouched.
    if (contains(config.hiddenAppIDs, bundleID)) {
        state.app = restingState(bundleID, record->displayName);
        state.stageMode = true;
        return state;
    }

    const bool soloSuppressed = soloAppIDs_ && !soloAppIDs_->contains(bundleID);
    const bool suppressed = record->directLocked || soloSuppressed;
    state.app = *record;
    // The worker gets the level it plays at; the levels kept for other
    // devices stay here (a change of the default output or of the chosen one
    // sends it a new state), so a fader step changes one number.
    state.app.volume = effectiveVolumeOn(*record, currentDefaultOutputUID_);
    state.app.volumePerDevice.clear();
    if (suppressed) {
        const bool mutedAsStored = record->directLocked ? record->muteWhileBypassed : record->muted;
        state.app.volume = 1.0;
        state.app.chain = kelmar::ChainSettings::empty();
        state.app.directLocked = false;
        state.app.steadyVolume = false;
        state.app.muted = mutedAsStored || soloSuppressed;
        state.silenced = soloSuppressed || (record->directLocked && record->muteWhileBypassed);
    }

    state.stageMode = stageFlag_.get();
    state.followMeHero = followMeHero_;
    state.followMeBackgroundGain = smartProtectedApps_.contains(bundleID) ? 1.0 : followMeBackgroundGain_;
    state.softMasterGain = softMasterGain_;
    state.manualDuckDB = manualDuckDB_;
    state.autoDuckApps = autoDuckApps_;
    state.autoDuckDB = autoDuckDB_;
    state.loudnessGuardActive = loudnessGuardActive_;
    state.loudnessGuardCeilingDBFS =
        loudnessGuardActive_ ? 20.0 * std::log10(std::fmax(loudnessCeilingLinear_, 1e-6)) : 0.0;
    if (!suppressed && GlobalListeningPolicy::mayProcess(bundleID, *record, config.hiddenAppIDs, config.smart)) {
        state.globalListening = config.globalListening;
    }
    state.duckRules = config.duckRules;
    for (const std::string& trigger : activeTriggers_) {
        if (!contains(config.hiddenAppIDs, trigger)) state.activeDuckTriggers.insert(trigger);
    }
    return state;
}

} // namespace tolvan
