#include "TolvanCore/EngagementEngine.hpp"

#include "KelmarCore/Audio.hpp"
#include "Support/Clock.hpp"
#include "KelmarCore/GlobalListeningProcessor.hpp"
#include "KelmarCore/RenderChain.hpp"
#include "KelmarCore/SteadyVolume.hpp"
#include "Support/UUID.hpp"
#include "TolvanCore/Ducker.hpp"
#include "TolvanCore/GlobalListeningPolicy.hpp"
#include "TolvanCore/TolvanTapSafety.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <system_error>
#include <thread>
#include <utility>

namespace tolvan {

namespace {


bool contains(const std::vector<std::string>& list, const std::string& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

template <class Map>
typename Map::mapped_type valueOrNull(const Map& map, const std::string& key)
{
    const auto it = map.find(key);
    return it == map.end() ? typename Map::mapped_type{} : it->second;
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

double onePoleCoefficient(double sampleRate, double seconds) { return std::exp(-1.0 / (sampleRate * seconds)); }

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

} // namespace

// ---- Construction and state --------------------------------------------------

EngagementEngine::EngagementEngine(PrivateTag, std::shared_ptr<TapProviding> taps, AutoDirectList autoDirect,
                                   double sampleRate)
    : taps_(std::move(taps))
    , sampleRate_(sampleRate)
    , autoDirect_(std::move(autoDirect))
    , smoothingCoefficient_(onePoleCoefficient(sampleRate, smoothingSeconds))
    , limiterAttackCoefficient_(onePoleCoefficient(sampleRate, limiterAttackSeconds))
    , limiterReleaseCoefficient_(onePoleCoefficient(sampleRate, limiterReleaseSeconds))
{
}

EngagementEngine::~EngagementEngine() = default;

std::shared_ptr<EngagementEngine> EngagementEngine::create(TolvanConfig config, std::shared_ptr<TapProviding> taps,
                                                           AutoDirectList autoDirect, double sampleRate,
                                                           bool autoReconcile)
{
    auto engine = std::make_shared<EngagementEngine>(PrivateTag{}, std::move(taps), std::move(autoDirect), sampleRate);
    auto sane = std::make_shared<const TolvanConfig>(sanitized(config));
    engine->ducker_ = std::make_unique<Ducker>(sane->duckRules, sampleRate);
    engine->stageFlag_.set(sane->stageModePersisted);
    auto ephemeral = std::make_shared<const EphemeralApps>();
    Derived derived = derive(*sane, *ephemeral);
    {
        std::lock_guard guard(engine->lock_);
        engine->ephemeralApps_ = std::move(ephemeral);
        engine->publishLocked(std::move(sane), std::move(derived));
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

std::shared_ptr<const TolvanConfig> EngagementEngine::sharedConfig() const
{
    std::lock_guard guard(lock_);
    return config_;
}

TolvanConfig EngagementEngine::config() const
{
    ConfigPtr current;
    {
        std::lock_guard guard(lock_);
        current = config_;
    }
    return *current;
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

EngagementEngine::Derived EngagementEngine::derive(const TolvanConfig& config, const EphemeralApps& ephemeral)
{
    auto ids = std::make_shared<std::vector<std::string>>();
    for (const kelmar::EffectSlot& slot : config.globalListening.activeAudioUnitSlots()) ids->push_back(slot.id);
    // Configured records first (the first of duplicates decides, as the
    // lookup finds it), then the ephemeral states the configuration lacks.
    auto allowed = std::make_shared<ListeningPermissions>();
    for (const AppAudioState& app : config.apps) {
        allowed->try_emplace(app.id, GlobalListeningPolicy::mayProcess(app.id, app, config.hiddenAppIDs, config.smart));
    }
    for (const auto& [id, state] : ephemeral) {
        allowed->try_emplace(id, GlobalListeningPolicy::mayProcess(id, state, config.hiddenAppIDs, config.smart));
    }
    return {std::move(ids), std::move(allowed)};
}

EngagementEngine::Published EngagementEngine::publishLocked(ConfigPtr config, Derived derived)
{
    Published previous;
    previous.config = std::exchange(config_, std::move(config));
    previous.derived.pluginSlotIDs = std::exchange(globalPluginSlotIDs_, std::move(derived.pluginSlotIDs));
    previous.derived.listeningAllowed = std::exchange(listeningAllowed_, std::move(derived.listeningAllowed));
    return previous;
}

void EngagementEngine::release(Published previous)
{
    // A render pass may still be walking the plug-in list it copied.
    retire(std::move(previous.derived.pluginSlotIDs));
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
    return forceEngaged_.contains(bundleID)
        || duckedByActiveTrigger(*config_, ducker_->currentActiveTriggers(), bundleID);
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

// ---- Building processing objects ---------------------------------------------

EngagementEngine::ChainPtr EngagementEngine::makeChain(const kelmar::ChainSettings& settings)
{
    auto chain = std::make_shared<kelmar::RenderChain>();
    // The hooks hold the engine weakly: a chain that outlives its engine
    // passes audio unchanged and reports no plug-in latency.
    std::weak_ptr<EngagementEngine> weak = weak_from_this();
    chain->externalAURender = [weak](const std::string& slotID, std::span<float> buffer) {
        if (auto engine = weak.lock(); engine && engine->externalAURender) engine->externalAURender(slotID, buffer);
    };
    chain->externalAULatencySamples = [weak](const std::string& slotID) -> std::int64_t {
        if (auto engine = weak.lock(); engine && engine->externalAULatency) return engine->externalAULatency(slotID);
        return 0;
    };
    chain->configure(settings, sampleRate_);
    return chain;
}

EngagementEngine::SteadyPtr EngagementEngine::makeSteady() const
{
    auto steady = std::make_shared<kelmar::SteadyVolume>();
    steady->configure(sampleRate_);
    return steady;
}

EngagementEngine::Detached EngagementEngine::detachLocked(const std::string& bundleID, unsigned drops)
{
    Detached out;
    if (auto it = tapHandles_.find(bundleID); it != tapHandles_.end()) {
        out.handle = std::move(it->second);
        tapHandles_.erase(it);
    }
    if (drops & dropChain) {
        if (auto it = chains_.find(bundleID); it != chains_.end()) {
            out.chain = std::move(it->second);
            chains_.erase(it);
        }
    }
    if (drops & dropListening) {
        if (auto it = globalListeningProcs_.find(bundleID); it != globalListeningProcs_.end()) {
            out.listening = std::move(it->second);
            globalListeningProcs_.erase(it);
        }
    }
    if (drops & dropSteady) {
        if (auto it = steadyProcs_.find(bundleID); it != steadyProcs_.end()) {
            out.steady = std::move(it->second);
            steadyProcs_.erase(it);
        }
    }
    if (auto it = renderMemory_.find(bundleID); it != renderMemory_.end()) {
        if (drops & dropSmoothed) it->second.smoothedGain.reset();
        if (drops & dropLimiter) it->second.limiterGR = 1.0;
    }
    if (drops & dropFailing) failingTaps_.erase(bundleID);
    return out;
}

void EngagementEngine::noteTapStoredLocked(const std::string& bundleID)
{
    // The one place render memory is made: the render path only finds it.
    renderMemory_.try_emplace(bundleID);
}

std::vector<TapHandle> EngagementEngine::retireDetached(std::vector<Detached>& detached)
{
    std::vector<TapHandle> handles;
    handles.reserve(detached.size());
    for (Detached& d : detached) {
        retire(std::move(d.chain));
        retire(std::move(d.listening));
        retire(std::move(d.steady));
        handles.push_back(std::move(d.handle));
    }
    return handles;
}

void EngagementEngine::destroyDetached(std::vector<Detached>& detached)
{
    for (const TapHandle& handle : retireDetached(detached)) {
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
        activeTriggers = ducker_->currentActiveTriggers();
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

    const kelmar::GlobalListeningSettings& listening = config->globalListening;
    const double now = kelmar::Clock::secondsSince1970();
    std::vector<Creation> creations;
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
            std::vector<Detached> released;
            {
                std::lock_guard guard(lock_);
                if (!wantsTapLocked(id)) released.push_back(detachLocked(id, releaseDrops));
            }
            destroyDetached(released);
            std::lock_guard guard(lock_);
            failingTaps_.erase(id);
            continue;
        }

        const bool listeningAllowed = listening.changesAudio()
            && GlobalListeningPolicy::mayProcess(id, state, config->hiddenAppIDs, config->smart);
        if (holds) {
            updateProcessing(id, state, listening, listeningAllowed);
        } else {
            creations.push_back({id, state, listeningAllowed});
        }
    }
    createAll(creations, listening);

    // Taps stored by another operation during this pass for applications
    // this pass did not know.
    std::vector<Detached> swept;
    {
        std::lock_guard guard(lock_);
        std::vector<std::string> strays;
        for (const auto& entry : tapHandles_) {
            if (!known.contains(entry.first)) strays.push_back(entry.first);
        }
        for (const std::string& id : strays) swept.push_back(detachLocked(id, releaseDrops));
    }
    destroyDetached(swept);
}

void EngagementEngine::updateProcessing(const std::string& bundleID, const AppAudioState& state,
                                        const kelmar::GlobalListeningSettings& listening, bool listeningAllowed)
{
    ChainPtr chain;
    ListeningPtr processor;
    bool hasSteady = false;
    {
        std::lock_guard guard(lock_);
        chain = valueOrNull(chains_, bundleID);
        processor = valueOrNull(globalListeningProcs_, bundleID);
        hasSteady = steadyProcs_.contains(bundleID);
    }

    // A chain whose shape stays is retuned while it runs, so its filters
    // keep their states (a rebuild would restart them: a click per edit);
    // any other change builds a new chain, as the audio thread may be running
    // the old one.
    ChainPtr newChain;
    if (!chain || (!chain->matches(state.chain, sampleRate_) && !chain->retune(state.chain, sampleRate_)))
        newChain = makeChain(state.chain);

    ListeningPtr newProcessor;
    const bool dropProcessor = !listeningAllowed && processor;
    if (listeningAllowed && (!processor || !processor->settings().matchesDSP(listening))) {
        newProcessor = std::make_shared<kelmar::GlobalListeningProcessor>(listening, sampleRate_);
    }

    SteadyPtr newSteady;
    if (state.steadyVolume && !hasSteady) newSteady = makeSteady();
    const bool dropSteady = !state.steadyVolume && hasSteady;

    if (!newChain && !newProcessor && !newSteady && !dropProcessor && !dropSteady) return;

    // What the maps give up goes to the release queue after the lock.
    ChainPtr oldChain;
    ListeningPtr oldProcessor;
    SteadyPtr oldSteady;
    {
        std::lock_guard guard(lock_);
        // Released meanwhile: nothing to keep the objects for (no render
        // pass has seen them, so they may go here).
        if (!tapHandles_.contains(bundleID)) return;
        if (newChain) oldChain = std::exchange(chains_[bundleID], newChain);
        if (newProcessor) {
            oldProcessor = std::exchange(globalListeningProcs_[bundleID], newProcessor);
        } else if (dropProcessor) {
            if (auto it = globalListeningProcs_.find(bundleID); it != globalListeningProcs_.end()) {
                oldProcessor = std::move(it->second);
                globalListeningProcs_.erase(it);
            }
        }
        if (newSteady) {
            oldSteady = std::exchange(steadyProcs_[bundleID], newSteady);
        } else if (dropSteady) {
            if (auto it = steadyProcs_.find(bundleID); it != steadyProcs_.end()) {
                oldSteady = std::move(it->second);
                steadyProcs_.erase(it);
            }
        }
    }
    retire(std::move(oldChain));
    retire(std::move(oldProcessor));
    retire(std::move(oldSteady));
}

void EngagementEngine::createAll(const std::vector<Creation>& creations,
                                 const kelmar::GlobalListeningSettings& listening)
{
    // Starting a tap may take a while (a worker process starts and answers):
    // one after the other, hundreds of applications would take minutes.
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < creations.size();)
            createAndCommit(creations[i].bundleID, creations[i].state, listening, creations[i].listeningAllowed);
    };
    const std::size_t fanOut = std::min(creations.size(), std::max<std::size_t>(1, taps_->concurrentCreations()));
    std::vector<std::thread> helpers;
    for (std::size_t k = 1; k < fanOut; ++k) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break; // no thread for it: the others take its share
        }
    }
    work();
    for (std::thread& helper : helpers) helper.join();
}

void EngagementEngine::createAndCommit(const std::string& bundleID, const AppAudioState& state,
                                       const kelmar::GlobalListeningSettings& listening, bool listeningAllowed)
{
    TapHandle handle = taps_->createTap(bundleID);
    if (!handle) {
        bool firstFailure = false;
        {
            std::lock_guard guard(lock_);
            firstFailure = failingTaps_.insert(bundleID).second;
        }
        if (firstFailure) log("tap-failure", "could not create tap for " + bundleID + "; staying direct");
        return;
    }

    ChainPtr chain = makeChain(state.chain);
    ListeningPtr processor =
        listeningAllowed ? std::make_shared<kelmar::GlobalListeningProcessor>(listening, sampleRate_) : nullptr;
    SteadyPtr steady = state.steadyVolume ? makeSteady() : nullptr;

    bool committed = false;
    bool recovered = false;
    {
        std::lock_guard guard(lock_);
        if (wantsTapLocked(bundleID) && !tapHandles_.contains(bundleID)) {
            tapHandles_.emplace(bundleID, handle);
            std::swap(chains_[bundleID], chain);
            if (processor) {
                std::swap(globalListeningProcs_[bundleID], processor);
            } else if (auto it = globalListeningProcs_.find(bundleID); it != globalListeningProcs_.end()) {
                processor = std::move(it->second);
                globalListeningProcs_.erase(it);
            }
            if (steady) {
                std::swap(steadyProcs_[bundleID], steady);
            } else if (auto it = steadyProcs_.find(bundleID); it != steadyProcs_.end()) {
                steady = std::move(it->second);
                steadyProcs_.erase(it);
            }
            noteTapStoredLocked(bundleID);
            committed = true;
            recovered = failingTaps_.erase(bundleID) > 0;
        }
    }
    if (!committed) {
        taps_->destroyTap(handle);
        return;
    }
    // What the swaps took out of the maps (left over from an earlier tap).
    retire(std::move(chain));
    retire(std::move(processor));
    retire(std::move(steady));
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
        if (wantsTapLocked(bundleID)) old = valueOrNull(tapHandles_, bundleID);
    }
    if (!old) {
        requestReconcile();
        return;
    }

    TapHandle fresh = taps_->createTap(bundleID);
    if (!fresh) {
        // The old tap goes too: the application is direct until the
        // reconcile asked for below makes a tap again.
        std::vector<Detached> removed;
        removed.reserve(1);
        {
            std::lock_guard guard(lock_);
            if (valueOrNull(tapHandles_, bundleID) == old) {
                removed.push_back(detachLocked(bundleID, dropChain | dropListening | dropSmoothed));
            }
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
            if (auto memory = renderMemory_.find(bundleID); memory != renderMemory_.end()) {
                memory->second.smoothedGain.reset();
            }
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
    std::vector<Detached> removed;
    removed.reserve(1);
    {
        std::lock_guard guard(lock_);
        const TapHandle stored = valueOrNull(tapHandles_, bundleID);
        if (expectedHandle && stored != expectedHandle) return;
        removed.push_back(detachLocked(bundleID, releaseDrops | dropLimiter));
    }
    if (!removed.front().handle) return;
    destroyDetached(removed);
    log("tap-released", bundleID + " released: " + reason);
}

void EngagementEngine::autoRevert(const std::string& bundleID, const std::string& reason)
{
    std::vector<Detached> removed;
    removed.reserve(1);
    Published previous;
    {
        std::lock_guard writer(writeLock_);
        // Built from the configuration in force, which no one else replaces
        // while the writer lock is held.
        std::shared_ptr<TolvanConfig> next;
        Derived derived;
        if (auto record = config_->app(bundleID)) {
            record->volume = 1.0;
            record->muted = false;
            record->chain = kelmar::ChainSettings::empty();
            record->redirectUID.clear();
            record->timedMuteUntil.reset();
            record->volumePerDevice.clear();
            next = std::make_shared<TolvanConfig>(*config_);
            next->upsertApp(*record);
            derived = derive(*next, *ephemeralApps_);
        }
        std::lock_guard guard(lock_);
        removed.push_back(detachLocked(bundleID, releaseDrops | dropLimiter));
        if (next) previous = publishLocked(std::move(next), std::move(derived));
    }
    release(std::move(previous));
    destroyDetached(removed);
    log("auto-revert", bundleID + " reverted to direct: " + reason);
}

void EngagementEngine::autoRevertAUSlot(const std::string& slotID, const std::string& reason)
{
    // Where the slot is used first: an application's chain (records and
    // slots in order), then the system output, then global listening.
    enum class Owner { none, app, systemOutput, globalListening };
    Owner owner = Owner::none;
    std::string ownerName;
    Published previous;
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
            // Recomputes the global plug-in list, so a bypassed global slot
            // leaves it at once.
            Derived derived = derive(*next, *ephemeralApps_);
            std::lock_guard guard(lock_);
            previous = publishLocked(std::move(next), std::move(derived));
        }
    }
    release(std::move(previous));
    if (owner == Owner::none) return;
    log("au-crash", ownerName + ": " + reason);
    // The system output's chain is not the engine's to rebuild.
    if (owner != Owner::systemOutput) requestReconcile();
}

void EngagementEngine::releaseAllTapsForShutdown()
{
    shutdownFlag_.set(true);
    std::vector<Detached> removed;
    {
        std::lock_guard guard(lock_);
        std::vector<std::string> ids;
        for (const auto& entry : tapHandles_) ids.push_back(entry.first);
        for (const std::string& id : ids) removed.push_back(detachLocked(id, releaseDrops | dropFailing));
    }
    const std::vector<TapHandle> handles = retireDetached(removed);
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
    std::unique_ptr<Ducker> ducker;
    Published previous;
    {
        std::lock_guard writer(writeLock_);
        // Only setStageMode turns stage mode on or off; it waits for this
        // writer, so the flag read here is the one in force when publishing.
        next->stageModePersisted = stageFlag_.get();
        Derived derived = derive(*next, *ephemeralApps_);
        // Only writers replace the Ducker, and its rules never change, so
        // they are compared here; the envelopes the audio thread moves are
        // not read. Whichever Ducker is left over goes after the lock.
        if (next->duckRules != ducker_->rules()) ducker = std::make_unique<Ducker>(next->duckRules, sampleRate_);
        std::lock_guard guard(lock_);
        if (imported) std::swap(autoDirect_, *imported);
        previous = publishLocked(std::move(next), std::move(derived));
        if (ducker) std::swap(ducker_, ducker);
    }
    release(std::move(previous));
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
    TolvanConfig copy = config();
    change(copy);
    apply(std::move(copy));
}

void EngagementEngine::updateApp(const AppAudioState& state)
{
    Published previous;
    {
        std::lock_guard writer(writeLock_);
        auto next = std::make_shared<TolvanConfig>(*config_);
        next->upsertApp(state);
        Derived derived = derive(*next, *ephemeralApps_);
        std::lock_guard guard(lock_);
        previous = publishLocked(std::move(next), std::move(derived));
    }
    release(std::move(previous));
    requestReconcile();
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
    // First, so the render path bypasses and no decision wants a tap from
    // here on.
    stageFlag_.set(on);
    std::vector<Detached> removed;
    std::size_t mutedCount = 0;
    Published previous;
    {
        std::lock_guard writer(writeLock_);
        std::shared_ptr<TolvanConfig> next;
        Derived derived;
        if (config_->stageModePersisted != on) {
            next = std::make_shared<TolvanConfig>(*config_);
            next->stageModePersisted = on;
            derived = derive(*next, *ephemeralApps_);
        }
        std::lock_guard guard(lock_);
        if (next) previous = publishLocked(std::move(next), std::move(derived));
        if (on) {
            soloAppIDs_.reset();
            std::vector<std::string> ids;
            for (const auto& entry : tapHandles_) ids.push_back(entry.first);
            for (const std::string& id : ids) {
                if (holdsMuteLocked(id)) ++mutedCount;
                removed.push_back(detachLocked(id, releaseDrops | dropFailing));
            }
        }
    }
    const std::vector<TapHandle> handles = retireDetached(removed);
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
    Published previous;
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
        Derived derived = derive(*config_, *ephemeral);
        std::lock_guard guard(lock_);
        previousEphemeral = std::exchange(ephemeralApps_, std::move(ephemeral));
        std::swap(forceEngaged_, kept);
        previous = publishLocked(config_, std::move(derived));
    }
    release(std::move(previous));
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

int EngagementEngine::inputChannels() const
{
    std::lock_guard guard(lock_);
    return inputChannels_;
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

std::int64_t EngagementEngine::latencySamples(const std::string& bundleID, std::int64_t tapBufferFrames,
                                              std::int64_t outputBufferFrames) const
{
    ChainPtr chain;
    std::shared_ptr<const std::vector<std::string>> pluginIDs;
    {
        std::lock_guard guard(lock_);
        if (!tapHandles_.contains(bundleID)) return 0;
        // A managed application's permission is worked out already; a tap
        // the engine no longer manages is judged without a record.
        const auto allowed = listeningAllowed_->find(bundleID);
        const bool mayProcess = allowed != listeningAllowed_->end()
            ? allowed->second
            : GlobalListeningPolicy::mayProcess(bundleID, std::nullopt, config_->hiddenAppIDs, config_->smart);
        if (mayProcess) pluginIDs = globalPluginSlotIDs_;
        chain = valueOrNull(chains_, bundleID);
    }
    // The chain asks its hooks, so it is asked with the lock released.
    std::int64_t total = chain ? chain->latencySamples() : 0;
    if (pluginIDs && externalAULatency) {
        for (const std::string& id : *pluginIDs) total += externalAULatency(id);
    }
    return total + tapBufferFrames + outputBufferFrames;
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
    BundleIDs forDucker = active; // copied before the lock, moved in under it
    bool changed = false;
    {
        std::lock_guard guard(lock_);
        changed = ducker_->currentActiveTriggers() != active;
        ducker_->setActiveTriggers(std::move(forDucker));
    }
    // The taps the new triggers need are made by a reconcile, on the
    // owner's tap-lifecycle path and within the creation eligibility, never
    // here on the caller's thread.
    if (changed && !suppressedByFlags()) requestReconcile();
}

void EngagementEngine::advanceDucking(std::int64_t frames) noexcept
{
    std::lock_guard guard(lock_);
    ducker_->advance(frames);
}

void EngagementEngine::advanceDucking(std::int64_t frames, double hostTimeSeconds) noexcept
{
    std::lock_guard guard(lock_);
    ducker_->advance(frames, hostTimeSeconds);
}

double EngagementEngine::duckGain(const std::string& bundleID) const
{
    std::lock_guard guard(lock_);
    return ducker_->currentGain(bundleID);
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
    if (suppressed) {
        const bool mutedAsStored = record->directLocked ? record->muteWhileBypassed : record->muted;
        state.app.volume = 1.0;
        state.app.chain = kelmar::ChainSettings::empty();
        state.app.directLocked = false;
        state.app.steadyVolume = false;
        state.app.muted = mutedAsStored || soloSuppressed;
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
    for (const std::string& trigger : ducker_->currentActiveTriggers()) {
        if (!contains(config.hiddenAppIDs, trigger)) state.activeDuckTriggers.insert(trigger);
    }
    return state;
}

// ---- Rendering ---------------------------------------------------------------

// Everything one buffer needs, copied under the lock: small values and
// shared references, so the processors stay alive for the whole buffer even
// when the engine replaces or drops them meanwhile.
struct EngagementEngine::RenderSnapshot {
    ChainPtr chain;
    ListeningPtr global;
    std::shared_ptr<const std::vector<std::string>> globalPluginIDs;
    SteadyPtr steady;
    bool chainNeutral = true;
    bool steadyVolume = false;
    bool muted = false;
    std::optional<double> timedMuteUntil;
    double volume = 1.0; // effective volume for the current route
    double duck = 1.0;
    bool heroElsewhere = false; // Follow-Me favours another application
    double bgGain = 1.0;
    double soft = 1.0;
    double manualDB = 0.0;
    double autoDB = 0.0;
    bool autoDucked = false;
    bool guardActive = false;
    double ceilLin = 1.0;
    double limPrior = 1.0;
    std::optional<double> prior;
    std::size_t stride = 2;
};

EngagementEngine::RenderOutcome EngagementEngine::decideLocked(const std::string& bundleID, bool bypassed,
                                                               double now) const
{
    const bool tapped = tapHandles_.contains(bundleID);
    const AppAudioState* app = managedAppLocked(bundleID);
    if (!bypassed) {
        if (tapped && soloAppIDs_ && !soloAppIDs_->contains(bundleID)) return RenderOutcome::silence;
        if (tapped && app != nullptr && app->directLocked && app->muteWhileBypassed) return RenderOutcome::silence;
        return RenderOutcome::process;
    }
    // Bypassed: a mute is kept only while a tap still holds the application.
    if (app == nullptr) return RenderOutcome::notHandled;
    if (tapped && (app->muted || (app->timedMuteUntil && *app->timedMuteUntil > now))) return RenderOutcome::silence;
    return RenderOutcome::notHandled;
}

bool EngagementEngine::snapshotLocked(const std::string& bundleID, RenderSnapshot& s) const
{
    const AppAudioState* app = managedAppLocked(bundleID);
    if (app == nullptr || !tapHandles_.contains(bundleID)) return false;
    const TolvanConfig& config = *config_;

    const auto allowed = listeningAllowed_->find(bundleID);
    const kelmar::GlobalListeningSettings& gl = config.globalListening;
    const bool globalApplies = allowed != listeningAllowed_->end() && allowed->second && gl.enabled
        && (!gl.equalizer.isNeutral() || gl.balancer.changesAudio() || !globalPluginSlotIDs_->empty());
    if (globalApplies) {
        if (const auto it = globalListeningProcs_.find(bundleID); it != globalListeningProcs_.end()) {
            s.global = it->second;
            s.globalPluginIDs = globalPluginSlotIDs_;
        }
    }
    if (const auto it = chains_.find(bundleID); it != chains_.end()) s.chain = it->second;
    if (const auto it = steadyProcs_.find(bundleID); it != steadyProcs_.end()) s.steady = it->second;

    s.chainNeutral = app->chain.isNeutral();
    s.steadyVolume = app->steadyVolume;
    s.muted = app->muted;
    s.timedMuteUntil = app->timedMuteUntil;
    s.volume = effectiveVolumeOn(*app, currentDefaultOutputUID_);
    s.duck = ducker_->currentGain(bundleID);
    s.heroElsewhere = followMeHero_ && *followMeHero_ != bundleID;
    s.bgGain = smartProtectedApps_.contains(bundleID) ? 1.0 : followMeBackgroundGain_;
    s.soft = softMasterGain_;
    s.manualDB = manualDuckDB_;
    s.autoDB = autoDuckDB_;
    s.autoDucked = autoDuckApps_.contains(bundleID);
    s.guardActive = loudnessGuardActive_;
    s.ceilLin = loudnessCeilingLinear_;
    if (const auto it = renderMemory_.find(bundleID); it != renderMemory_.end()) {
        s.limPrior = it->second.limiterGR;
        s.prior = it->second.smoothedGain;
    }
    s.stride = static_cast<std::size_t>(std::max(inputChannels_, 1));
    return true;
}

bool EngagementEngine::render(const std::string& bundleID, std::span<float> buffer) noexcept
{
    const bool bypassed = suppressedByFlags();
    const double now = kelmar::Clock::secondsSince1970();

    RenderSnapshot s;
    RenderOutcome outcome;
    {
        std::lock_guard guard(lock_);
        outcome = decideLocked(bundleID, bypassed, now);
        if (outcome == RenderOutcome::process && !snapshotLocked(bundleID, s)) outcome = RenderOutcome::notHandled;
    }
    switch (outcome) {
    case RenderOutcome::notHandled:
        return false;
    case RenderOutcome::silence:
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        return true;
    case RenderOutcome::process:
        break;
    }

    bool changed = false;
    if (s.global) {
        changed = true;
        s.global->processBeforePlugins(buffer);
        for (const std::string& slotID : *s.globalPluginIDs) {
            if (externalAURender) externalAURender(slotID, buffer);
        }
        s.global->processAfterPlugins(buffer);
    }
    if (s.chain && !s.chainNeutral) {
        s.chain->process(buffer);
        changed = true;
    }
    if (s.steadyVolume && s.steady) {
        s.steady->process(buffer);
        changed = true;
    }

    // Target gain: the quadratic volume law, then every attenuation. Not
    // clamped afterwards.
    double target = 0.0;
    const bool silenced = s.muted || (s.timedMuteUntil && now < *s.timedMuteUntil);
    if (!silenced) {
        // Negative factors count as 0; so does a NaN, the way every clamp
        // here treats one.
        double g = !(s.volume > 0.0) ? 0.0 : s.volume >= 1.0 ? 1.0 : s.volume * s.volume;
        g *= s.duck;
        if (s.heroElsewhere) g *= std::fmax(s.bgGain, 0.0);
        if (s.soft != 1.0) g *= std::fmax(s.soft, 0.0);
        if (s.manualDB < 0.0) g *= kelmar::Audio::linear(s.manualDB);
        if (s.autoDB < 0.0 && s.autoDucked) g *= kelmar::Audio::linear(s.autoDB);
        target = g;
    }

    // One-pole smoothing, one step per frame. A gain steady at unity leaves
    // the samples alone.
    double gain = s.prior.value_or(target);
    const std::size_t stride = s.stride;
    const bool atUnity = std::fabs(gain - target) < 1e-5 && std::fabs(target - 1.0) < 1e-5;
    if (atUnity) {
        gain = target;
    } else {
        const double step = 1.0 - smoothingCoefficient_;
        for (std::size_t start = 0; start < buffer.size(); start += stride) {
            gain += step * (target - gain);
            const float g = static_cast<float>(gain);
            const std::size_t end = std::min(start + stride, buffer.size());
            for (std::size_t i = start; i < end; ++i) buffer[i] *= g;
        }
        changed = true;
    }

    const bool limiterRuns = s.guardActive && s.ceilLin < 0.999;
    double limiterGain = 1.0;
    if (limiterRuns) limiterGain = applyPeakLimiter(buffer, s.ceilLin, s.limPrior, stride);
    const bool storeLimiter = limiterRuns || s.limPrior != 1.0;

    {
        std::lock_guard guard(lock_);
        // A tap released meanwhile keeps no render memory. The entry was
        // made when the tap was stored, so this never inserts.
        const auto memory = renderMemory_.find(bundleID);
        if (memory != renderMemory_.end() && tapHandles_.contains(bundleID)) {
            memory->second.smoothedGain = gain;
            if (storeLimiter) memory->second.limiterGR = limiterGain;
        }
    }
    return limiterRuns || changed;
}

double EngagementEngine::applyPeakLimiter(std::span<float> buffer, double ceiling, double prior,
                                          std::size_t stride) const noexcept
{
    double r = prior;
    for (std::size_t start = 0; start < buffer.size(); start += stride) {
        const std::size_t end = std::min(start + stride, buffer.size());
        double peak = 0.0;
        for (std::size_t i = start; i < end; ++i) peak = std::max(peak, std::fabs(static_cast<double>(buffer[i])));
        // No look-ahead: the frame's own peak moves the gain before the
        // frame is scaled.
        const double t = peak <= ceiling ? 1.0 : ceiling / peak;
        const double factor = t < r ? 1.0 - limiterAttackCoefficient_ : 1.0 - limiterReleaseCoefficient_;
        r += factor * (t - r);
        const float g = static_cast<float>(r);
        for (std::size_t i = start; i < end; ++i) buffer[i] *= g;
    }
    return r;
}

} // namespace tolvan
