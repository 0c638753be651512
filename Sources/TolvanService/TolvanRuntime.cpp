#include "TolvanService/TolvanRuntime.hpp"

#include "WorkerProtocol/TapWorkerLaunch.hpp"

#include "TolvanService/AUCatalogue.hpp"
#include "TolvanService/PluginSlotInspector.hpp"
#include "TolvanService/AudioProcessDiscovery.hpp"
#include "TolvanService/MIDIMapper.hpp"
#include "TolvanService/IsolatedTolvanTapProvider.hpp"
#include "TolvanService/AppDirectory.hpp"
#include "TolvanService/FrontmostAppTracker.hpp"
#include "TolvanService/HardwareSnapshotCache.hpp"
#include "TolvanService/HeldStreams.hpp"
#include "TolvanService/OutputSelection.hpp"
#include "TolvanService/KnownAudioApps.hpp"
#include "TolvanService/ProcessRegistryListener.hpp"
#include "TolvanService/QueueConfinement.hpp"
#include "TolvanService/RecencyTracker.hpp"
#include "TolvanService/RuntimePersistence.hpp"
#include "TolvanService/SleepWake.hpp"
#include "TolvanService/SmartFeatures.hpp"
#include "TolvanService/SoundOnsets.hpp"
#include "TolvanService/TapHealer.hpp"
#include "TolvanService/TapEligibility.hpp"
#include "TolvanService/OutputGroupManager.hpp"
#include "TolvanService/TolvanDeviceManager.hpp"
#include "AudioQueries/AudioQueries.hpp"
#include "TolvanService/WorkerTapHost.hpp"

#include "TolvanCore/AutomaticOutputPolicy.hpp"
#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanStatus.hpp"
#include "TolvanCore/AudioOnsetPolicy.hpp"
#include "TolvanCore/AutoDirectList.hpp"
#include "TolvanCore/MIDIMapping.hpp"
#include "TolvanCore/MicFollowPolicy.hpp"
#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/OutputTopologyTracker.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanConfigStore.hpp"
#include "TolvanCore/SmartSettings.hpp"
#include "TolvanCore/TolvanTapSafety.hpp"
#include "TolvanCore/Log.hpp"

#include "Platform/Plugins/AUHostedEffect.hpp"
#include "Support/BackgroundQueue.hpp"
#include "Support/Clock.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>
#include <thread>

namespace tolvan {

namespace {

namespace ca = platform::audio;

void fillEnvironment(TolvanRuntime::Environment& env, platform::dispatch::SerialQueue& serial)
{
    if (!env.now1970) env.now1970 = [] { return kelmar::Clock::secondsSince1970(); };
    if (!env.now2001) env.now2001 = [] { return kelmar::Clock::secondsSince2001(); };
    if (!env.after) env.after = [&serial](double seconds, TolvanRuntime::Work work) { serial.after(seconds, std::move(work)); };
    if (!env.background)
        env.background = [](TolvanRuntime::Work work) { kelmar::BackgroundQueue::shared().async(std::move(work)); };
    if (!env.sleep)
        env.sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
    if (!env.warmUpProbe)
        env.warmUpProbe = [] {
            const double start = kelmar::Clock::uptime();
            (void)AudioQueries::defaultOutputUID();
            return kelmar::Clock::uptime() - start;
        };
    if (!env.defaultOutputUID) env.defaultOutputUID = [] { return AudioQueries::defaultOutputUID(); };
    if (!env.deviceExists) env.deviceExists = [](const std::string& uid) { return AudioQueries::deviceExists(uid); };
    if (!env.audioHostReachable) env.audioHostReachable = [] { return ca::AudioHardware::current()->reachable(); };
    if (!env.uptimeNanos)
        env.uptimeNanos = [] { return static_cast<std::uint64_t>(kelmar::Clock::uptime() * 1e9); };
    if (!env.frontmostBundleID) env.frontmostBundleID = [] { return FrontmostAppTracker::currentFrontmostBundleID(); };
    if (!env.installedAppIDs)
        env.installedAppIDs = [] {
            std::set<std::string> ids;
            for (const auto& app : AppDirectory::presentationApps()) ids.insert(app.id);
            return ids;
        };
}

std::vector<kelmar::ChainSettings> effectChains(const TolvanConfig& config)
{
    std::vector<kelmar::ChainSettings> chains;
    chains.reserve(config.apps.size() + 2);
    for (const auto& app : config.apps) chains.push_back(app.chain);
    chains.push_back(config.systemRows.systemChain);
    chains.push_back(config.globalListening.pluginChain());
    return chains;
}

bool chainHoldsSlot(const kelmar::ChainSettings& chain, const std::string& slotID)
{
    return std::any_of(chain.slots.begin(), chain.slots.end(),
                       [&](const auto& slot) { return slot.id == slotID; });
}

} // namespace

std::shared_ptr<TolvanRuntime> TolvanRuntime::make(std::shared_ptr<TolvanConfigStore> store,
                                                   std::shared_ptr<RuntimeTapHost> taps, Environment environment)
{
    auto runtime = std::make_shared<TolvanRuntime>(PrivateTag{}, std::move(store), std::move(taps),
                                                   std::move(environment));
    // On the state queue, so everything confined to it is set up there too.
    runtime->serialQueue_->sync([&] { runtime->wireCallbacks(); });
    return runtime;
}

std::shared_ptr<TolvanRuntime> TolvanRuntime::make(std::shared_ptr<TolvanConfigStore> store,
                                                   std::shared_ptr<RuntimeTapHost> taps)
{
    return make(std::move(store), std::move(taps), Environment{});
}

std::shared_ptr<TolvanRuntime> TolvanRuntime::make(std::shared_ptr<TolvanConfigStore> store)
{
    return make(std::move(store), WorkerTapHost::make(IsolatedTolvanTapProvider::make()), Environment{});
}

TolvanRuntime::TolvanRuntime(PrivateTag, std::shared_ptr<TolvanConfigStore> store,
                             std::shared_ptr<RuntimeTapHost> taps, Environment environment)
    : store_(std::move(store)), taps_(std::move(taps)), environment_(std::move(environment))
{
    auCatalogue_ = std::make_unique<AUCatalogue>();
    auSlots_ = environment_.auSlots ? environment_.auSlots : PluginSlotInspector::make();
    serialQueue_ = std::make_shared<platform::dispatch::SerialQueue>("tolvan.runtime");
    activityListenerQueue_ = std::make_shared<platform::dispatch::SerialQueue>("tolvan.activity-events");
    tapWorkQueue_ = std::make_unique<platform::dispatch::SerialQueue>("tolvan.tap-lifecycle");
    fillEnvironment(environment_, *serialQueue_);
    outputTopology_ = std::make_unique<OutputTopologyTracker>();
    devices_ = std::make_shared<TolvanDeviceManager>(serialQueue_);
}

TolvanRuntime::~TolvanRuntime()
{
    // The timer goes first so no pass starts while the fields go away; the
    // queues then drain (their work holds this object only weakly).
    if (healer_) healer_->stopWatchdog();
    if (smart_) smart_->stopSmartTimer();
    processListener_.reset();
    midi_.reset();
    tapWorkQueue_.reset();
    activityListenerQueue_.reset();
    outputGroups_.reset();
    devices_.reset();
    serialQueue_.reset();
}

void TolvanRuntime::onSerialQueue(const Work& work) const { serialQueue_->sync(work); }

// The part of the construction that needs a shared self: the configuration,
// the engine and every callback that reaches back into the runtime.
void TolvanRuntime::wireCallbacks()
{
    const std::weak_ptr<TolvanRuntime> weak = weak_from_this();
    sleepWake_ = std::make_unique<SleepWake>(*this);
    hardware_ = std::make_unique<HardwareSnapshotCache>(*this);
    outputSelection_ = std::make_unique<OutputSelection>(*this);
    healer_ = std::make_unique<TapHealer>(*this);
    onsets_ = std::make_unique<SoundOnsets>(*this);
    discovery_ = std::make_unique<AudioProcessDiscovery>(*this);
    smart_ = std::make_unique<SmartFeatures>(*this);
    persistence_ = std::make_unique<RuntimePersistence>(
        store_, *serialQueue_,
        RuntimePersistence::Hooks{
            [weak] {
                const auto self = weak.lock();
                return self ? *self->engine_->config() : TolvanConfig{};
            },
            [weak] {
                if (auto self = weak.lock()) self->taps_->syncStates();
            },
            [weak] {
                if (auto self = weak.lock()) self->syncAUSlots();
            },
            [weak](const TolvanConfig& stored) {
                if (auto self = weak.lock()) self->adoptStoredConfig(stored);
            },
            environment_.after,
            [weak](const std::string& kind, const std::string& detail) {
                const auto self = weak.lock();
                if (!self) return;
                if (self->engine_)
                    self->engine_->noteHealth(kind, detail);
                else
                    self->healthBeforeEngine_.emplace_back(kind, detail);
            }});

    const std::optional<TolvanConfig> loaded = persistence_->loadAtStart();
    const TolvanConfig initial = loaded ? *loaded : TolvanConfig::firstRunDefaults();
    recency_ = std::make_unique<RecencyTracker>(initial.audibleAppLastHeardAt, environment_.now1970);
    const AutoDirectList autoDirect = store_->loadAutoDirectList();
    try {
        midiMappings_ = store_->loadMIDIMappings();
    } catch (const std::exception& error) {
        Log::info(std::string("tolvan: MIDI mappings not loaded: ") + error.what());
        midiMappings_.clear();
    }

    engine_ = EngagementEngine::create(initial, taps_, autoDirect, sampleRate, false);
    for (const auto& [kind, detail] : std::exchange(healthBeforeEngine_, {})) engine_->noteHealth(kind, detail);

    engine_->reconciliationScheduler = [weak] {
        auto self = weak.lock();
        if (!self) return;
        // A pass already creating taps starts the newly wanted ones as soon
        // as it has room; the pass asked for here then finds them made.
        self->engine_->takeUpNewlyWanted();
        self->scheduleTapWork(reconcileKey, [weak] {
            if (auto runtime = weak.lock()) {
                runtime->engine_->reconcile();
                runtime->handOverHeldStreams();
            }
        });
    };
    engine_->refreshScheduler = [weak](const std::string& id) {
        if (auto self = weak.lock()) self->scheduleTapRefresh(id, false);
    };
    engine_->playingOutput = [weak](const std::string& id) -> std::string {
        if (auto self = weak.lock()) return self->playingOutput(id);
        return {};
    };
    // Told on the state queue ahead of what the move makes the process say
    // (which reaches the queue after the move has begun).
    engine_->movingStreams = [weak](const std::string& id, bool begun) {
        if (auto self = weak.lock()) self->noteOwnStreamMove(id, begun);
    };
    // No tap is made until an eligibility that names the application is
    // published.
    engine_->setCreationEligibility(BundleIDs{});

    taps_->workerStateFor = [weak](const std::string& id) -> std::optional<TapWorkerState> {
        if (auto self = weak.lock()) return self->engine_->tapWorkerState(id);
        return std::nullopt;
    };
    taps_->onAudioActivity = [weak](const std::string& id) {
        if (auto self = weak.lock()) self->recency_->stamp(id);
    };
    taps_->routeFor = [weak](const std::string& id) -> std::string {
        if (auto self = weak.lock()) return self->engine_->routeFor(id);
        return {};
    };
    taps_->processGroupFor = [weak](const std::string& id) -> std::optional<TapProcessIdentity> {
        if (auto self = weak.lock()) return self->discovery_->groupOf(id);
        return std::nullopt;
    };
    taps_->onTapFailure = [weak](const std::string& id, const std::string& message, const TapHandle& handle) {
        auto self = weak.lock();
        if (!self) return;
        self->serialQueue_->async([weak, id, message, handle] {
            if (auto runtime = weak.lock()) runtime->handleTapFailure(id, message, handle);
        });
    };

    // The next start is asked for as the back-off ends, not at whatever
    // pass comes after: the application (held silent, if muted) gets its
    // worker again at once.
    taps_->startsAgainIn = [weak](const std::string&, double seconds) {
        const auto self = weak.lock();
        if (!self) return;
        self->environment_.after(seconds, [weak] {
            if (auto runtime = weak.lock()) runtime->requestReconcile();
        });
    };

    auSlots_->onFailure = [weak](const std::string& slotID, const std::string& message) {
        auto self = weak.lock();
        if (!self) return;
        self->serialQueue_->async([weak, slotID, message] {
            if (auto runtime = weak.lock()) runtime->handleAUSlotFailure(slotID, message, true);
        });
    };
    taps_->onAUSlotFailure = [weak](const std::string& slotID, const std::string& message) {
        auto self = weak.lock();
        if (!self) return;
        self->serialQueue_->async([weak, slotID, message] {
            if (auto runtime = weak.lock()) runtime->handleAUSlotFailure(slotID, message, false);
        });
    };

    devices_->onDefaultOutputChanged = [weak](const std::string& uid) {
        if (auto self = weak.lock()) self->handleConfirmedDefaultOutput(uid);
    };
    devices_->onDevicesChanged = [weak] {
        if (auto self = weak.lock()) self->handleDevicesChanged();
    };

    syncAUSlots();
    // The session's output first: the device policies keep it, so a stored
    // preferred output never takes over from the current default at start.
    confirmStartupOutput();
    applyDevicePolicies();
    // An audio system that keeps no alert-sound device has the service send
    // the event sounds there only while it runs, so the chosen one is chosen
    // again. One that keeps the device itself keeps it as the user last set
    // it, and the service leaves it.
    const auto held = engine_->config();
    const SystemRowSettings& rows = held->systemRows;
    const bool routesAlerts = platform::audio::AudioHardware::current()->capabilities().alertDeviceChosenEachRun;
    if (routesAlerts && !rows.soundEffectsFollowsOutput && !rows.soundEffectsDeviceUID.empty())
        if (const auto id = devices_->deviceID(rows.soundEffectsDeviceUID)) (void)devices_->setSystemSoundEffectsDevice(*id);
    if (engine_->config()->stageModePersisted) Log::info("tolvan: stage mode restored from persisted state");
    // Comparing with what was read, not with the first-run defaults: a file
    // that could not be read is not rewritten here.
    if (loaded && *engine_->config() != *loaded) {
        persist();
        Log::info("tolvan: repaired protected-host entries in persisted config");
    }

    if (environment_.observeSystem) observeSystem();
    if (environment_.startTimers) {
        healer_->startWatchdog();
        smart_->startSmartTimer();
        warmUpThenEngagePersistedApps();
    }

    // The baselines the first device notification is compared with.
    lastConnectedUIDs_ = connectedOutputs();
    outputAtLastDevicePass_ = lastHandledDefaultOutputUID_;
    outputTopology_->update(devices_->outputTopology());
    enforceBluetoothOutputOnly();
    if (environment_.installDeviceListeners) {
        devices_->installListeners();
        devices_->refreshOutputListeners();
    }
}

void TolvanRuntime::confirmStartupOutput()
{
    const auto uid = environment_.defaultOutputUID();
    if (!uid || uid->empty()) return;
    engine_->defaultOutputChanged(*uid, false);
    Log::info("tolvan: confirmed system output " + lastHandledDefaultOutputUID_ + " -> " + *uid);
    devices_->sessionOutputUID = *uid;
    lastHandledDefaultOutputUID_ = *uid;
}

OutputGroupManager& TolvanRuntime::outputGroups()
{
    if (!outputGroups_) outputGroups_ = std::make_unique<OutputGroupManager>(devices_);
    return *outputGroups_;
}

void TolvanRuntime::setMIDIMappings(std::vector<MIDIMapping> mappings)
{
    midiMappings_ = std::move(mappings);
    if (midi_) midi_->setMappings(midiMappings_);
}

void TolvanRuntime::setMIDITrigger(std::function<void(const MIDIMapping& mapping, double value)> trigger)
{
    const std::lock_guard guard(midiTriggerLock_);
    midiTrigger_ = std::move(trigger);
}

void TolvanRuntime::syncAUSlots() { auSlots_->sync(effectChains(*engine_->config()), sampleRate); }

// The configuration that could not be read at start reads again: it replaces
// the first-run defaults the session fell back to.
void TolvanRuntime::adoptStoredConfig(const TolvanConfig& stored)
{
    assertOnQueue(*serialQueue_);
    engine_->apply(stored);
    applyDevicePolicies();
    syncAUSlots();
    taps_->syncStates();
}

void TolvanRuntime::requestReconcile() { engine_->requestReconcile(); }

// After each reconciliation, which follows every change of what the engine
// wants, every worker failure and every health pass, and whenever the held
// taps change (see observeSystem).
void TolvanRuntime::noteOwnStreamMove(const std::string& bundleID, bool begun)
{
    const std::weak_ptr<TolvanRuntime> weak = weak_from_this();
    serialQueue_->async([weak, bundleID, begun] {
        if (auto self = weak.lock()) self->onsets_->noteOwnRelink(bundleID, begun);
    });
}

void TolvanRuntime::handOverHeldStreams()
{
    auto& hardware = *ca::AudioHardware::current();
    // A muted application whose tap could not be made (its worker cannot
    // start, or waits out a crash back-off) is held silent by the audio
    // system, where its tap takes it once one runs, as it stays when its
    // worker dies: never direct. One that is not running has its hold made
    // and waiting, so that its first sound goes there when it starts, as
    // after it quit while the service ran. Muted, each hold is kept below.
    std::vector<ca::AudioHardware::SilentHold> silent;
    const auto held = engine_->config();
    for (const auto& app : held->apps) {
        if (engine_->hasTap(app.id)) continue;
        const auto state = engine_->tapWorkerState(app.id);
        if (!state || !state->app.muted || EngagementEngine::isProtected(app.id)) continue;
        const auto group = discovery_->groupOf(app.id);
        const bool running = group && !group->pids.empty();
        if (running && !engine_->wantsTap(app.id)) continue;
        std::vector<std::int32_t> pids;
        if (running) pids.assign(group->pids.begin(), group->pids.end());
        silent.push_back({TapWorkerLaunch::tapName(app.id), app.id, std::move(pids)});
    }
    if (!silent.empty()) hardware.holdSilent(silent);
    HeldStreams::handOver(hardware,
        {[this](const std::string& id) {
             const auto state = engine_->tapWorkerState(id);
             return state && state->app.muted && !EngagementEngine::isProtected(id);
         },
            // Before the first pass that engages the applications nothing is
            // wanted yet: what the audio system holds from its first look
            // (see AudioHardware) waits for that pass.
            [this](const std::string& id) {
                return !coreAudioReady() || taps_->workerFacts(id).has_value() || taps_->restartPending(id)
                    || (engine_->wantsTap(id) && !engine_->hasControlFailure(id));
            },
            [this](const std::string& id, bool begun) { noteOwnStreamMove(id, begun); }});
}

// Where the application's sound is once its worker has gone, as the
// hand-over of held streams will have it (see handOverHeldStreams): a muted
// application's streams stay held silent, and so do those of one that is to
// be taken under control again (a new worker plays it where its tap
// played); any other's go back to their device.
std::string TolvanRuntime::soundWithoutWorker(const std::string& bundleID, const std::string& playedOn) const
{
    const auto state = engine_->tapWorkerState(bundleID);
    if (state && state->app.muted && !EngagementEngine::isProtected(bundleID))
        return "held silent while muted until a new helper takes over";
    if (!taps_->restartPending(bundleID) && !(engine_->wantsTap(bundleID) && !engine_->hasControlFailure(bundleID)))
        return "direct audio restored";
    const HardwareSnapshot& hardware = hardware_->snapshot();
    std::string device = playedOn.empty() ? hardware.defaultOutputName() : playedOn;
    for (const auto& known : hardware.devices)
        if (!playedOn.empty() && known.id == playedOn) device = known.name;
    if (device.empty()) return "held silent until a new helper plays it";
    return "held silent until a new helper plays it on " + device;
}

void TolvanRuntime::handleTapFailure(const std::string& bundleID, const std::string& message,
                                     const TapHandle& handle)
{
    const std::string playedOn = taps_->targetDevice(bundleID);
    engine_->releaseTap(bundleID, message + "; " + soundWithoutWorker(bundleID, playedOn), handle);
    // The replacement first: the reconcile that starts it runs on the tap
    // queue, while the save (a written and synced file, tens of
    // milliseconds on a busy disk) runs here.
    requestReconcile();
    persist();
}

void TolvanRuntime::handleAUSlotFailure(const std::string& slotID, const std::string& message, bool logIt)
{
    if (logIt) {
        const auto configHeld = engine_->config();
        const TolvanConfig& config = *configHeld;
        std::string label = "system output";
        const auto owner = std::find_if(config.apps.begin(), config.apps.end(),
                                        [&](const AppAudioState& app) { return chainHoldsSlot(app.chain, slotID); });
        if (owner != config.apps.end())
            label = owner->displayName;
        else if (chainHoldsSlot(config.globalListening.pluginChain(), slotID))
            label = "global listening";
        Log::info("tolvan: plug-in failure on " + label + ": " + message);
    }
    engine_->autoRevertAUSlot(slotID, message);
    persist();
    syncAUSlots();
}

// ---- Coalesced tap work

void TolvanRuntime::scheduleTapWork(const std::string& key, Work work)
{
    bool first = false;
    {
        const std::lock_guard guard(tapRefreshStateLock_);
        first = tapRefreshState_.request(key);
    }
    if (!first) return; // the queued or running pass sees the newer generation
    const std::weak_ptr<TolvanRuntime> weak = weak_from_this();
    tapWorkQueue_->async([weak, key, work = std::move(work)] {
        if (auto self = weak.lock()) self->performScheduledTapWork(key, work);
    });
}

void TolvanRuntime::performScheduledTapWork(const std::string& key, Work work)
{
    std::uint64_t generation = 0;
    {
        const std::lock_guard guard(tapRefreshStateLock_);
        generation = tapRefreshState_.generationForNextPass(key);
    }
    work();
    bool again = false;
    {
        const std::lock_guard guard(tapRefreshStateLock_);
        again = tapRefreshState_.finishPass(key, generation);
    }
    if (!again) return;
    const std::weak_ptr<TolvanRuntime> weak = weak_from_this();
    tapWorkQueue_->async([weak, key, work = std::move(work)] {
        if (auto self = weak.lock()) self->performScheduledTapWork(key, work);
    });
}

void TolvanRuntime::reconcileThen(Work then)
{
    const std::weak_ptr<TolvanRuntime> weak = weak_from_this();
    // A key of its own: a pass under the reconcile's key may be merged into
    // one already queued, and `then` would be lost.
    scheduleTapWork("@reconcile-then", [weak, then = std::move(then)] {
        const auto runtime = weak.lock();
        if (!runtime) return;
        runtime->engine_->reconcile();
        runtime->handOverHeldStreams();
        then();
    });
}

bool TolvanRuntime::tapWorkPending(const std::string& key) const
{
    const std::lock_guard guard(tapRefreshStateLock_);
    return tapRefreshState_.active.contains(key);
}

void TolvanRuntime::scheduleTapRefresh(const std::string& bundleID, bool force)
{
    if (force) {
        const std::lock_guard guard(tapRefreshStateLock_);
        forcedTapRefreshes_.insert(bundleID);
    }
    const std::weak_ptr<TolvanRuntime> weak = weak_from_this();
    scheduleTapWork(bundleID, [weak, bundleID] {
        auto self = weak.lock();
        if (!self) return;
        bool forced = false;
        {
            const std::lock_guard guard(self->tapRefreshStateLock_);
            forced = self->forcedTapRefreshes_.erase(bundleID) > 0;
        }
        if (self->routeNeedsRefresh(bundleID, forced)) self->engine_->performTapRefresh(bundleID);
    });
}

bool TolvanRuntime::routeNeedsRefresh(const std::string& bundleID, bool forced) const
{
    if (!engine_->hasTap(bundleID)) return true;
    const std::string defaultUID = environment_.defaultOutputUID().value_or("");
    std::string desired = engine_->routeFor(bundleID);
    if (desired.empty() || !environment_.deviceExists(desired)) desired = defaultUID;
    const std::string source = taps_->sourceDevice(bundleID);
    const std::string target = taps_->targetDevice(bundleID);
    const bool stale = taps_->ioStale(bundleID, TapHealer::staleIOSeconds);
    // Against the latest reading: reading afresh asks the hardware about
    // every process, and a default-output change checks every application.
    const bool changed = taps_->processGroupChanged(bundleID, discovery_->groupOf(bundleID));
    if (forced || stale || changed) return true;
    if (source != defaultUID) return true;
    return target != desired;
}

// ---- Persistence

std::optional<std::string> TolvanRuntime::persist() { return persistence_->persist(); }

void TolvanRuntime::persistContinuousControl() { persistence_->persistContinuousControl(); }

std::optional<std::string> TolvanRuntime::saveConfig(const TolvanConfig& config) { return persistence_->trySave(config); }

void TolvanRuntime::releaseTapsThenStop()
{
    serialQueue_->sync([this] {
        persistence_->saveForShutdown();
        engine_->releaseAllTapsForShutdown();
    });
}

void TolvanRuntime::leaveTapsThenStop(const std::function<void()>& exit)
{
    serialQueue_->sync([&] {
        persistence_->saveForShutdown();
        if (engine_->releasedForShutdown() || !ca::AudioHardware::current()->leaveHoldsForTheNextRun()) return;
        Log::info("tolvan: stopping without a quit; the tap workers play on until the next run's take over, "
                  "or let their applications go at their levels in Tolvan should none come");
        exit();
    });
}

// ---- Watchdog

void TolvanRuntime::watchdogPass() { healer_->watchdogPass(); }

void TolvanRuntime::withdrawOutputEligibility(const std::string& bundleID, bool stillPlaying)
{
    assertOnQueue(*serialQueue_);
    outputEligible_.erase(bundleID);
    if (stillPlaying) outputSuppressedUntilPlaybackStops_.insert(bundleID);
}

void TolvanRuntime::forgetExitedApplication(const std::string& bundleID)
{
    assertOnQueue(*serialQueue_);
    outputEligible_.erase(bundleID);
    outputSuppressedUntilPlaybackStops_.erase(bundleID);
    onsets_->forget(bundleID);
}

// The audio host can go away (and come back) under the service. While it is
// gone nothing it said still holds: nothing is reported playing, and the
// discovery counts as failing, so nothing is healed or released on its word;
// the status says it is gone, and every tap is suspended (its worker's
// audio went with the host). Back, everything is read and made anew, as at
// the start.
bool TolvanRuntime::followAudioHost()
{
    assertOnQueue(*serialQueue_);
    const bool reachable = environment_.audioHostReachable();
    if (reachable == audioHostReachable_) return reachable;
    audioHostReachable_ = reachable;
    if (!reachable) {
        Log::info("tolvan: audio host lost; nothing is reported playing or under control until it returns");
        hardware_->recordUnreachable();
        discovery_->recordHostLost();
        sleepWake_->audioHostLost();
        return false;
    }
    Log::info("tolvan: audio host is back; reading the hardware again");
    // Its process objects are new: their running-output listeners are armed afresh.
    discovery_->recordHostReturned();
    devices_->invalidateDeviceCache();
    refreshHardwareSnapshotIfNeeded(true);
    refreshAudioSnapshotsIfNeeded(true);
    sleepWake_->audioHostReturned();
    requestReconcile();
    return true;
}

// ---- Discovery results

void TolvanRuntime::refreshAudioSnapshotsIfNeeded(bool force) { discovery_->refreshIfNeeded(force); }

void TolvanRuntime::recordAudioDiscovery(const std::optional<AudioDiscovery>& discovery)
{
    discovery_->record(discovery);
}

void TolvanRuntime::armOutputRunningListeners() { discovery_->armOutputRunningListeners(); }

const DiscoveryHealth& TolvanRuntime::audioDiscoveryHealth() const { return discovery_->health(); }

const std::map<std::string, TolvanRuntime::Activity>& TolvanRuntime::resolvedAudioSnapshot() const
{
    return discovery_->resolved();
}

const std::vector<TolvanRuntime::AudioProcess>& TolvanRuntime::audioProcessSnapshot() const
{
    return discovery_->processes();
}

const std::vector<ca::RunningApplication>& TolvanRuntime::runningApplicationsSnapshot() const
{
    return discovery_->runningApplications();
}

void TolvanRuntime::whenFirstReadsDone(double bound, std::function<void(bool done)> then)
{
    assertOnQueue(*serialQueue_);
    if (hardware_->hasRead() && discovery_->hasRead()) {
        then(true);
        return;
    }
    const std::uint64_t id = ++lastFirstReadWaiter_;
    firstReadWaiters_.emplace(id, std::move(then));
    refreshHardwareSnapshotIfNeeded(false);
    refreshAudioSnapshotsIfNeeded(false);
    environment_.after(bound, [weak = weak_from_this(), id] {
        const auto self = weak.lock();
        if (!self) return;
        const auto waiter = self->firstReadWaiters_.find(id);
        if (waiter == self->firstReadWaiters_.end()) return;
        auto then = std::move(waiter->second);
        self->firstReadWaiters_.erase(waiter);
        then(false);
    });
}

void TolvanRuntime::noteFirstReadProgress()
{
    if (firstReadWaiters_.empty() || !hardware_->hasRead() || !discovery_->hasRead()) return;
    auto waiters = std::exchange(firstReadWaiters_, {});
    for (auto& [id, then] : waiters) then(true);
}

const std::map<std::string, TapProcessIdentity>& TolvanRuntime::audioGroups() const { return discovery_->groups(); }

std::optional<std::string> TolvanRuntime::deviceUID(std::uint32_t device) const
{
    return devices_->deviceUID(device);
}

std::string TolvanRuntime::playingOutput(const std::string& bundleID) const
{
    const auto group = discovery_->groupOf(bundleID);
    const auto facts = taps_->workerFacts(bundleID);
    return playingOutput(group ? &*group : nullptr, facts ? &*facts : nullptr);
}

std::string TolvanRuntime::playingOutput(const TapProcessIdentity* group, const RuntimeTapHost::WorkerFacts* facts) const
{
    // Whether it goes where the default output goes: known to, or not known
    // not to.
    const bool knownToFollow = group && group->followsDefaultOutput == true;
    const bool mayFollow = !group || group->followsDefaultOutput.value_or(true);
    const std::set<std::uint32_t>* devices = nullptr;
    if (facts) {
        // Under control, where nobody chose a device, the application goes
        // where the default output goes, now and after it changes (the
        // device it played to before its tap is history by then).
        if (knownToFollow) return "";
        devices = &facts->outputDevicesBeforeTap;
    } else if (group) {
        // Nor, where nobody chose a device for it, is the device it plays to
        // this moment its own: where it plays and the default output are
        // read apart, and across a change of the default output in between
        // (the session manager moving it along) its old or new device would
        // pass for one chosen, and taking it under control then would keep
        // it there for good. One left behind by such a change (it asked
        // never to be moved) is known not to follow.
        if (knownToFollow) return "";
        devices = &group->outputDevices;
    }
    if (!devices || devices->size() != 1) return "";
    const auto uid = deviceUID(*devices->begin());
    if (!uid) return "";
    // The device it plays to is named unless that is the default output and
    // it goes where the default output goes: a stream nobody sent anywhere
    // can still stay behind when the default output changes (one that asked
    // not to be moved, or one the session manager left), and it is heard
    // there. Put on the default output of the moment, it stays there when
    // the default output changes; a platform that cannot tell has it follow.
    if (mayFollow && *uid == engine_->currentDefaultOutputUID()) return "";
    return *uid;
}

bool TolvanRuntime::outputMovedAway(const std::string& bundleID) const
{
    const auto group = discovery_->groupOf(bundleID);
    return group && AudioQueries::outputMovedAway(group->objects);
}

bool TolvanRuntime::outputSentElsewhere(const std::string& bundleID) const
{
    const auto group = discovery_->groupOf(bundleID);
    return group && AudioQueries::outputSentElsewhere(group->objects);
}

TolvanRuntime::BundleIDs TolvanRuntime::stableAudible(const BundleIDs& current) { return onsets_->stableAudible(current); }

void TolvanRuntime::noteOutputMove(const std::string& uid, const std::string& name)
{
    onsets_->noteOutputMove(uid, name);
}

std::vector<AudioOnset> TolvanRuntime::currentAudioOnsets() const { return onsets_->currentAudioOnsets(); }

// ---- Hardware snapshot

std::optional<TolvanRuntime::HardwareSnapshot> TolvanRuntime::captureHardwareSnapshot() const
{
    return hardware_->capture();
}

bool TolvanRuntime::applyHardwareSnapshot(const std::optional<HardwareSnapshot>& snapshot)
{
    return hardware_->apply(snapshot);
}

void TolvanRuntime::refreshHardwareSnapshotNow() { hardware_->refreshNow(); }

void TolvanRuntime::refreshHardwareSnapshotIfNeeded(bool force) { hardware_->refreshIfNeeded(force); }

bool TolvanRuntime::recordDeviceUse(const std::string& uid, double at) { return hardware_->recordDeviceUse(uid, at); }

const TolvanRuntime::HardwareSnapshot& TolvanRuntime::hardwareSnapshot() const { return hardware_->snapshot(); }

const DiscoveryHealth& TolvanRuntime::hardwareDiscoveryHealth() const { return hardware_->health(); }


// ---- Eligibility

TolvanRuntime::BundleIDs TolvanRuntime::standingControl() const
{
    return TapEligibility::standingControl(discovery_->resolved(), *engine_->config(), engineEligibilityFacts(),
                                           [this](const std::string& id) { return isSmartCandidate(id); });
}

TolvanRuntime::BundleIDs TolvanRuntime::soloSilenced() const
{
    return TapEligibility::soloSilenced(discovery_->resolved(), engineEligibilityFacts(),
                                        [this](const std::string& id) { return isSmartCandidate(id); });
}

TapEligibility::EngineFacts TolvanRuntime::engineEligibilityFacts() const
{
    TapEligibility::EngineFacts facts;
    facts.soloActive = engine_->soloActive();
    if (facts.soloActive) facts.soloed = engine_->soloedBundleIDs();
    return facts;
}

void TolvanRuntime::publishEligibility()
{
    assertOnQueue(*serialQueue_);
    engine_->setCreationEligibility(TapEligibility::creationEligible(
        discovery_->resolved(), *engine_->config(), engineEligibilityFacts(),
        {outputEligible_, outputSuppressedUntilPlaybackStops_},
        [this](const std::string& id) { return isSmartCandidate(id); }));
}

void TolvanRuntime::setOutputEligible(const std::string& bundleID, bool eligible)
{
    if (eligible)
        outputEligible_.insert(bundleID);
    else
        outputEligible_.erase(bundleID);
}

void TolvanRuntime::clearPlaybackSuppression(const std::string& bundleID)
{
    outputSuppressedUntilPlaybackStops_.erase(bundleID);
}

std::function<void()> TolvanRuntime::silenceSoloedOut()
{
    assertOnQueue(*serialQueue_);
    std::vector<ca::AudioHardware::SilentHold> silent;
    BundleIDs working;
    const auto& groups = discovery_->groups();
    for (const auto& id : soloSilenced()) {
        if (taps_->workerFacts(id)) {
            working.insert(id);
            continue;
        }
        const auto group = groups.find(id);
        if (group == groups.end() || !engine_->wantsTap(id)) continue;
        silent.push_back({TapWorkerLaunch::tapName(id), id, {group->second.pids.begin(), group->second.pids.end()}});
    }
    if (silent.empty() && working.empty()) return nullptr;
    // Those without a worker are silenced by the taps the Solo makes for
    // them, which hold their streams once the device drives the hold sink.
    // Held at once, ahead of the tap, the hold sink drove them alone at the
    // period they ask for until the tap's links joined it to the device's
    // group, and PipeWire 0.3.65 can leave a stream it resamples so moved
    // with its buffers never taken again.
    // Each waits for what the graph and the workers do, never for this
    // queue: whoever answers the request calls it off the queue.
    return [silent = std::move(silent), applied = taps_->appliedStatesWait(working)] {
        constexpr double seconds = 1.0;
        const bool held = silent.empty() || ca::AudioHardware::current()->waitUntilSilent(silent, seconds);
        if (held && applied(seconds)) return;
        Log::info("tolvan: the applications a Solo leaves out were not all silent within a second; their taps silence them");
    };
}

void TolvanRuntime::publishCreationEligibility()
{
    assertOnQueue(*serialQueue_);
    BundleIDs playing;
    for (const auto& [id, activity] : discovery_->resolved())
        if (activity.playing) playing.insert(id);
    std::erase_if(outputSuppressedUntilPlaybackStops_, [&](const std::string& id) { return !playing.contains(id); });
    for (const auto& id : playing)
        if (!outputSuppressedUntilPlaybackStops_.contains(id)) outputEligible_.insert(id);
    for (const auto& id : engine_->engagedBundleIDs()) outputEligible_.insert(id);
    publishEligibility();
    requestReconcile();
}

// ---- Sleep, wake and warm-up

void TolvanRuntime::warmUpThenEngagePersistedApps() { sleepWake_->warmUpThenEngagePersistedApps(); }

void TolvanRuntime::willSleep() { sleepWake_->willSleep(); }

void TolvanRuntime::didWake() { sleepWake_->didWake(); }

bool TolvanRuntime::coreAudioReady() const { return sleepWake_->coreAudioReady(); }

// ---- Default output and device changes

void TolvanRuntime::handleConfirmedDefaultOutput(const std::string& uid)
{
    if (uid.empty() || uid == lastHandledDefaultOutputUID_) return;
    Log::info("tolvan: confirmed system output " + lastHandledDefaultOutputUID_ + " -> " + uid);
    devices_->sessionOutputUID = uid;
    lastHandledDefaultOutputUID_ = uid;
    const std::uint64_t generation = ++defaultOutputGeneration_;

    const std::vector<std::string> engaged = engine_->engagedBundleIDs();
    (void)engine_->defaultOutputChanged(uid, false);
    hardware_->markStale();
    devices_->invalidateDeviceCache();

    const auto configHeld = engine_->config();
    const TolvanConfig& config = *configHeld;
    if (config.systemRows.soundEffectsFollowsOutput) {
        if (const auto id = devices_->deviceID(uid)) (void)devices_->setSystemSoundEffectsDevice(*id);
    }
    // Only the taps the new default output changes are made again: those
    // that play to the default output, and, where a tap hears its
    // application only as it plays to the default output, every one. A new
    // worker costs its application a moment of silence.
    taps_->adoptDefaultOutput(uid);
    engine_->refreshTaps(engaged);
    applyBluetoothMemory(uid);
    restoreLanes(uid);

    const std::weak_ptr<TolvanRuntime> weak = weak_from_this();
    environment_.after(settleDelay, [weak, generation, uid] {
        if (auto self = weak.lock()) self->settleDefaultOutput(generation, uid);
    });
}

// Workers that did not follow the new default output in time are moved by a
// second, checked refresh; only the newest change settles.
void TolvanRuntime::settleDefaultOutput(std::uint64_t generation, const std::string& uid)
{
    if (generation != defaultOutputGeneration_) return;
    std::vector<std::string> late;
    for (const auto& id : engine_->engagedBundleIDs())
        if (routeNeedsRefresh(id, false)) late.push_back(id);
    if (late.empty()) return;
    Log::info("tolvan: settling late default-route helpers onto " + uid);
    engine_->refreshTaps(late);
}

void TolvanRuntime::handleDevicesChanged()
{
    // Devices go with the audio host, and come back with it: followed at
    // once, not at the next health pass. While it is gone nothing is
    // compared with the devices it had.
    if (!followAudioHost()) return;
    refreshHardwareSnapshotIfNeeded(true);
    const auto configHeld = engine_->config();
    const TolvanConfig& config = *configHeld;
    if (coreAudioReady()) outputGroups().reconcile(config.groups, false);
    applyDevicePolicies();
    handleReconnectedDevices();
    handleOutputTopologyChange();
    enforceBluetoothOutputOnly();
    if (config.smart.micFollow || config.smart.loudnessGuard) nudgeSmart();
}

void TolvanRuntime::applyDevicePolicies()
{
    const auto configHeld = engine_->config();
    const TolvanConfig& config = *configHeld;
    std::vector<const DeviceSettings*> ranked;
    for (const auto& device : config.devices)
        if (device.preferredRank) ranked.push_back(&device);
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const DeviceSettings* a, const DeviceSettings* b) { return *a->preferredRank < *b->preferredRank; });
    std::vector<std::string> preferred;
    preferred.reserve(ranked.size());
    for (const auto* device : ranked) preferred.push_back(device->id);
    devices_->apply(config.devices, config.locks, preferred);
}

std::set<std::string> TolvanRuntime::connectedOutputs() const
{
    std::set<std::string> connected;
    for (const auto& [uid, signature] : devices_->outputTopology())
        if (signature.alive && signature.channels > 0) connected.insert(uid);
    return connected;
}

void TolvanRuntime::handleReconnectedDevices()
{
    const std::set<std::string> connected = connectedOutputs();
    std::vector<std::string> appeared;
    std::set_difference(connected.begin(), connected.end(), lastConnectedUIDs_.begin(), lastConnectedUIDs_.end(),
                        std::back_inserter(appeared));
    lastConnectedUIDs_ = connected;
    const std::string outputBefore = outputAtLastDevicePass_;
    outputAtLastDevicePass_ = lastHandledDefaultOutputUID_;
    if (appeared.empty()) return;
    for (const auto& uid : appeared) {
        applyBluetoothMemory(uid);
        restoreLanes(uid);
    }
    const std::string alertUID = engine_->config()->systemRows.soundEffectsDeviceUID;
    if (!alertUID.empty() && std::find(appeared.begin(), appeared.end(), alertUID) != appeared.end()) {
        if (const auto id = devices_->deviceID(alertUID)) {
            (void)devices_->setSystemSoundEffectsDevice(*id);
            Log::info("tolvan: alert-sound device returned; re-pinned " + alertUID);
        }
    }

    // Follow a newly connected output unless the user holds the output.
    if (engine_->config()->locks.source || outputSelection_->manualOutputIntentPending()) return;
    devices_->invalidateDeviceCache();
    const std::vector<DeviceLiveStatus> statuses = devices_->liveStatus(&TolvanDeviceManager::bluetoothDetails);
    std::vector<AutomaticOutputCandidate> candidates;
    std::optional<AutomaticOutputCandidate> current;
    for (const auto& status : statuses) {
        AutomaticOutputCandidate candidate{status.id, status.name, status.transport, status.isOutput,
                                           status.hidden.value_or(false)};
        if (!current && status.isDefaultOutput) current = candidate;
        candidates.push_back(std::move(candidate));
    }
    const std::set<std::string> appearedSet(appeared.begin(), appeared.end());
    // A session manager that remembers the chosen output (WirePlumber) makes
    // it the default again as it comes back, and that news may reach us
    // before or with its appearance. Either way the output was elsewhere
    // until the device appeared: choosing against the output it already
    // moved to would leave the move unexplained, depending on which news
    // came first.
    if (current && appearedSet.contains(current->uid)) {
        current.reset();
        if (!appearedSet.contains(outputBefore))
            for (const auto& candidate : candidates)
                if (candidate.uid == outputBefore) current = candidate;
    }
    const auto pick = AutomaticOutputPolicy::pick(appearedSet, current, candidates, devices_->preferredOrder());
    if (!pick || (current && *pick == current->uid)) return;
    std::string name = *pick;
    for (const auto& status : statuses)
        if (status.id == *pick) name = status.name;
    const std::weak_ptr<TolvanRuntime> weak = weak_from_this();
    // By its UID alone: a device whose name contains that UID (a combine
    // sink of it and others) is not the one that came back.
    selectOutputAsync(*pick, false, [weak, uid = *pick, name](const TolvanReply& reply) {
        const auto self = weak.lock();
        if (!self) return;
        if (!reply.ok) {
            Log::info("tolvan: reconnected output did not settle: " + reply.message);
            return;
        }
        Log::info("tolvan: automatically switched output to reconnected device " + uid);
        self->noteOutputMove(uid, name);
    }, OutputSelection::Reference::uidOnly);
}

void TolvanRuntime::handleOutputTopologyChange()
{
    std::set<std::string> changed = outputTopology_->update(devices_->outputTopology());
    if (!coreAudioReady() || changed.empty()) return;
    taps_->resetCreationBackoff();
    const auto held = engine_->config();
    for (const auto& group : held->groups) {
        const bool touched = std::any_of(group.members.begin(), group.members.end(),
                                         [&](const auto& member) { return changed.contains(member.id); });
        if (touched) changed.insert(OutputGroup::aggregateDeviceUID(group.id));
    }
    const bool defaultChanged = changed.contains(engine_->currentDefaultOutputUID());
    std::vector<std::string> affected;
    for (const auto& id : engine_->engagedBundleIDs())
        if (defaultChanged || changed.contains(taps_->targetDevice(id)) || changed.contains(engine_->routeFor(id)))
            affected.push_back(id);
    if (affected.empty()) return;
    Log::info("tolvan: output format/topology changed; refreshing " + std::to_string(affected.size())
              + " affected tap(s)");
    for (const auto& id : affected) scheduleTapRefresh(id, true);
}

void TolvanRuntime::applyBluetoothMemory(const std::string& uid)
{
    const auto configHeld = engine_->config();
    const TolvanConfig& config = *configHeld;
    const auto memory = std::find_if(config.bluetooth.begin(), config.bluetooth.end(),
                                     [&](const BluetoothDeviceMemory& m) { return m.id == uid; });
    if (memory == config.bluetooth.end()) return;
    const auto id = devices_->deviceID(uid);
    if (!id) return;
    if (memory->savedVolume) (void)devices_->setVolume(*id, *memory->savedVolume);
    Log::info("tolvan: recalled bluetooth profile for " + memory->name);
}

void TolvanRuntime::restoreLanes(const std::string& uid)
{
    for (const auto& id : engine_->deviceReconnected(uid))
        Log::info("tolvan: lane restored, " + id + " back on " + uid);
}

// ---- Smart features

bool TolvanRuntime::isSmartCandidate(const std::string& bundleID) const
{
    if (environment_.isSmartCandidate) return environment_.isSmartCandidate(bundleID, *engine_->config());
    if (!TolvanTapSafety::mayCapture(bundleID)) return false;
    const auto shared = engine_->config();
    const TolvanConfig& config = *shared;
    if (std::find(config.hiddenAppIDs.begin(), config.hiddenAppIDs.end(), bundleID) != config.hiddenAppIDs.end())
        return false;
    if (KnownAudioApps::isAudioApp(bundleID) || config.app(bundleID).has_value()) return true;
    // Otherwise only an application with a Dock presence counts, as the last
    // audio read saw the running applications (the host is not asked here).
    for (const auto& app : discovery_->runningApplications())
        if (app.bundleIdentifier == bundleID) return app.activationPolicy == ca::ApplicationActivationPolicy::regular;
    return false;
}

void TolvanRuntime::smartTick() { smart_->smartTick(); }

void TolvanRuntime::nudgeSmart() { smart_->nudgeSmart(); }

void TolvanRuntime::applySoftMasterNow() { smart_->applySoftMasterNow(); }

TolvanRuntime::BundleIDs TolvanRuntime::audibleAppsNow() { return smart_->audibleAppsNow(); }

std::optional<std::string> TolvanRuntime::followMeHero() const { return smart_->followMeHero(); }

TolvanRuntime::BundleIDs TolvanRuntime::lastCapturingIDs() const { return smart_->lastCapturingIDs(); }

std::int64_t TolvanRuntime::lastAutoDuckCount() const { return smart_->lastAutoDuckCount(); }

std::optional<std::string> TolvanRuntime::micFollowLastPick() const { return smart_->micFollowLastPick(); }

bool TolvanRuntime::loudnessGuardWasOn() const { return smart_->loudnessGuardWasOn(); }

// ---- Output selection

void TolvanRuntime::selectOutputAsync(const std::string& uid, bool rememberPreference, ReplyHandler completion,
    OutputSelection::Reference reference)
{
    outputSelection_->selectOutputAsync(uid, rememberPreference, std::move(completion), reference);
}

std::optional<std::string> TolvanRuntime::promotePreferredOutput(const std::string& uid)
{
    return outputSelection_->promotePreferredOutput(uid);
}

std::vector<std::string> TolvanRuntime::currentSystemRouteNames(const std::string& uid) const
{
    return outputSelection_->currentSystemRouteNames(uid);
}

std::string TolvanRuntime::removalBlockedMessage(const std::string& uid) const
{
    return outputSelection_->removalBlockedMessage(uid);
}

bool TolvanRuntime::manualOutputIntentPending() const { return outputSelection_->manualOutputIntentPending(); }

OutputSelectionOrder& TolvanRuntime::outputSelectionOrder() { return outputSelection_->outputSelectionOrder(); }

// ---- System observers

// The process-list listener and the workspace's sleep and wake, all holding
// the runtime weakly; they stay for the life of the process.
void TolvanRuntime::observeSystem()
{
    const std::weak_ptr<TolvanRuntime> weak = weak_from_this();

    // Follow-Me and the onset records read the tracked frontmost application
    // (set up before any listener can deliver to the state queue).
    frontmost_ = std::make_shared<FrontmostAppTracker>();
    environment_.frontmostBundleID = [tracker = std::weak_ptr<FrontmostAppTracker>(frontmost_)] {
        const auto self = tracker.lock();
        return self ? self->frontmostBundleID() : FrontmostAppTracker::currentFrontmostBundleID();
    };
    if (!environment_.mainQueue) environment_.mainQueue = std::make_shared<platform::dispatch::SerialQueue>("tolvan.main");
    frontmost_->startActiveAppTracking(environment_.mainQueue, [weak] {
        if (auto self = weak.lock()) self->nudgeSmart();
    });

    midi_ = std::make_unique<MIDIMapper>(environment_.mainQueue);
    midi_->setOnTrigger([weak](const MIDIMapping& mapping, double value) {
        const auto self = weak.lock();
        if (!self) return;
        std::function<void(const MIDIMapping&, double)> trigger;
        {
            const std::lock_guard guard(self->midiTriggerLock_);
            trigger = self->midiTrigger_;
        }
        if (trigger) trigger(mapping, value);
    });
    midi_->setMappings(midiMappings_);
    midi_->start();

    processListener_ = std::make_unique<ProcessRegistryListener>(ProcessRegistryListener::Actions{
        [weak] {
            const auto self = weak.lock();
            return self && self->coreAudioReady();
        },
        [weak] {
            if (auto self = weak.lock()) self->armOutputRunningListeners();
        },
        [weak](bool force) {
            if (auto self = weak.lock()) self->refreshAudioSnapshotsIfNeeded(force);
        },
        [weak] {
            if (auto self = weak.lock()) self->nudgeSmart();
        }});
    (void)processListener_->install(serialQueue_);


    const auto hardware = ca::AudioHardware::current();
    // The streams the audio system holds for taps are handed over anew when
    // the taps it holds for change (one a killed run left, say).
    (void)hardware->observeHolds(serialQueue_, [weak] {
        if (auto self = weak.lock()) self->requestReconcile();
    });
    (void)hardware->addWorkspaceObserver(ca::WorkspaceNotification::willSleep, nullptr, [weak](const ca::WorkspaceEvent&) {
        if (auto self = weak.lock()) self->willSleep();
    });
    (void)hardware->addWorkspaceObserver(ca::WorkspaceNotification::didWake, nullptr, [weak](const ca::WorkspaceEvent&) {
        if (auto self = weak.lock()) self->didWake();
    });
}

// ---- Microphones

void TolvanRuntime::enforceBluetoothOutputOnly()
{
    const auto configHeld = engine_->config();
    const TolvanConfig& config = *configHeld;
    std::set<std::string> outputOnly;
    for (const auto& memory : config.bluetooth)
        if (memory.outputOnlyMode) outputOnly.insert(memory.id);
    if (outputOnly.empty()) return;

    const auto input = devices_->defaultDevice(true);
    if (!input || *input == 0) return;
    if (devices_->transport(*input) != DeviceLiveStatus::Transport::bluetooth) return;
    const auto inputUID = devices_->readUID(*input);
    if (!inputUID) return;
    const std::vector<MicFollowPolicy::InputCandidate> current{
        {*inputUID, DeviceLiveStatus::Transport::bluetooth, devices_->relatedUIDs(*input)}};
    if (MicFollowPolicy::pick(current, outputOnly)) return;

    std::vector<MicFollowPolicy::InputCandidate> replacements;
    for (const auto id : devices_->readDeviceIDs().value_or(std::vector<ca::DeviceID>{})) {
        const auto transport = devices_->transport(id);
        if (transport != DeviceLiveStatus::Transport::builtin && transport != DeviceLiveStatus::Transport::usb) continue;
        if (devices_->channelCount(id, true) < 1) continue;
        const auto uid = devices_->readUID(id);
        if (!uid || config.hidesDevice(*uid)) continue;
        replacements.push_back({*uid, transport, {}});
    }
    const auto pick = MicFollowPolicy::pick(replacements, outputOnly);
    if (!pick) return;
    const auto device = devices_->deviceID(*pick);
    if (!device || !devices_->setDefaultDevice(*device, true)) return;
    hardware_->markStale();
    Log::info("tolvan: output-only headset input moved to " + *pick);
}

} // namespace tolvan
