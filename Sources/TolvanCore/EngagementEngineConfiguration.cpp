// What the engagement engine decides by, and its changes (see the header).

#include "TolvanCore/EngagementEngineConfiguration.hpp"

#include "TolvanCore/EngagementEngineDetail.hpp"
#include "TolvanCore/TolvanTapSafety.hpp"

#include "KelmarCore/GlobalListeningSettings.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

namespace tolvan {

namespace {

using engagement::contains;
using engagement::restingState;

void bypassSlotIn(std::vector<kelmar::EffectSlot>& slots, const std::string& slotID)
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

EngagementEngineConfiguration::EngagementEngineConfiguration(Port& port, std::mutex& engineLock,
    AutoDirectList autoDirect)
    : port_(port), engineLock_(engineLock), ephemeralApps_(std::make_shared<const EphemeralApps>()),
      autoDirect_(std::move(autoDirect))
{
}

TolvanConfig EngagementEngineConfiguration::sanitized(const TolvanConfig& config)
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

void EngagementEngineConfiguration::start(TolvanConfig sane)
{
    stageFlag_.set(sane.stageModePersisted);
    std::lock_guard guard(engineLock_);
    config_ = std::make_shared<TolvanConfig>(std::move(sane));
}

EngagementEngineConfiguration::ConfigPtr EngagementEngineConfiguration::config() const
{
    std::lock_guard guard(engineLock_);
    return config_;
}

const AppAudioState* EngagementEngineConfiguration::appLocked(const std::string& bundleID) const
{
    for (const AppAudioState& app : config_->apps) {
        if (app.id == bundleID) return &app;
    }
    const auto it = ephemeralApps_->find(bundleID);
    return it == ephemeralApps_->end() ? nullptr : &it->second;
}

EngagementEngineConfiguration::Inputs EngagementEngineConfiguration::inputsLocked() const
{
    return Inputs{config_, ephemeralApps_, forceEngaged_, creationEligibility_, soloAppIDs_, activeTriggers_};
}

// ---- Configuration changes ---------------------------------------------------

void EngagementEngineConfiguration::install(TolvanConfig config, std::optional<AutoDirectList> imported, bool reconcileAfter)
{
    auto next = std::make_shared<TolvanConfig>(sanitized(config));
    ConfigPtr previous;
    {
        std::lock_guard writer(writeLock_);
        // Only setStageMode turns stage mode on or off; it waits for this
        // writer, so the flag read here is the one in force when publishing.
        next->stageModePersisted = stageFlag_.get();
        std::lock_guard guard(engineLock_);
        if (imported) std::swap(autoDirect_, *imported);
        // New rules start without active triggers: the next report of them
        // counts under the new rules.
        if (next->duckRules != config_->duckRules) activeTriggers_.clear();
        previous = std::exchange(config_, std::move(next));
    }
    if (reconcileAfter) port_.requestReconcile();
}

void EngagementEngineConfiguration::mutateConfig(const std::function<void(TolvanConfig&)>& change)
{
    TolvanConfig copy = *config();
    change(copy);
    apply(std::move(copy));
}

void EngagementEngineConfiguration::updateApp(const AppAudioState& state)
{
    storeApp(state);
    port_.requestReconcile();
}

void EngagementEngineConfiguration::updateAppLevel(const AppAudioState& state)
{
    if (!storeApp(state)) port_.requestReconcile();
}

bool EngagementEngineConfiguration::storeApp(const AppAudioState& state)
{
    ConfigPtr previous;
    std::lock_guard writer(writeLock_);
    {
        std::lock_guard guard(engineLock_);
        // Every other holder took its reference under this lock; with none
        // left, none can read the configuration while it changes. The fence
        // orders this change after the reads of the last holder to let go.
        if (config_.use_count() == 1) {
            std::atomic_thread_fence(std::memory_order_acquire);
            config_->upsertApp(state);
            return port_.holdsWantedTapLocked(state.id);
        }
    }
    auto next = std::make_shared<TolvanConfig>(*config_);
    next->upsertApp(state);
    std::lock_guard guard(engineLock_);
    previous = std::exchange(config_, std::move(next));
    return port_.holdsWantedTapLocked(state.id);
}

void EngagementEngineConfiguration::setAutoDirect(AutoDirectList autoDirect)
{
    {
        std::lock_guard guard(engineLock_);
        std::swap(autoDirect_, autoDirect);
    }
    port_.requestReconcile();
}

void EngagementEngineConfiguration::setCreationEligibility(std::optional<BundleIDs> eligible)
{
    std::lock_guard guard(engineLock_);
    std::swap(creationEligibility_, eligible);
}

void EngagementEngineConfiguration::setStageMode(bool on)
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
        std::lock_guard guard(engineLock_);
        if (next) previous = std::exchange(config_, std::move(next));
        if (on) {
            soloAppIDs_.reset();
            handles = port_.detachAllLocked(mutedCount);
        }
    }
    port_.destroyTaps(handles);

    if (!on) {
        port_.log("stage-mode", "released");
        port_.requestReconcile();
        return;
    }
    std::string detail = "engaged: every app tap released to the OS direct path";
    if (mutedCount > 0) {
        detail += ", including " + std::to_string(mutedCount) + " muted app(s), which are audible until bypass ends";
    }
    port_.log("stage-mode", std::move(detail));
}

void EngagementEngineConfiguration::setSoloApps(const BundleIDs& bundleIDs)
{
    BundleIDs kept;
    for (const std::string& id : bundleIDs) {
        if (TolvanTapSafety::mayCapture(id)) kept.insert(id);
    }
    std::optional<BundleIDs> next;
    if (!kept.empty()) next = std::move(kept);
    {
        std::lock_guard guard(engineLock_);
        // Stage mode ends Solo and keeps it off.
        if (stageFlag_.get()) next.reset();
        std::swap(soloAppIDs_, next);
    }
    port_.requestReconcile();
}

bool EngagementEngineConfiguration::isSoloSuppressed(const std::string& bundleID) const
{
    std::lock_guard guard(engineLock_);
    return soloAppIDs_ && !soloAppIDs_->contains(bundleID);
}

void EngagementEngineConfiguration::setForceEngaged(const BundleIDs& bundleIDs, const std::map<std::string, std::string>& names)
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
        std::lock_guard guard(engineLock_);
        previousEphemeral = std::exchange(ephemeralApps_, std::move(ephemeral));
        std::swap(forceEngaged_, kept);
    }
    port_.requestReconcile();
}

// ---- Auto-Duck ---------------------------------------------------------------

void EngagementEngineConfiguration::setActiveTriggers(const BundleIDs& triggers)
{
    ConfigPtr config;
    {
        std::lock_guard guard(engineLock_);
        config = config_;
    }
    BundleIDs active;
    for (const std::string& id : triggers) {
        if (!contains(config->hiddenAppIDs, id)) active.insert(id);
    }
    bool changed = false;
    {
        std::lock_guard guard(engineLock_);
        changed = activeTriggers_ != active;
        if (changed) std::swap(activeTriggers_, active);
    }
    // The taps the new triggers need are made by a reconcile, on the
    // owner's tap-lifecycle path and within the creation eligibility, never
    // here on the caller's thread.
    if (changed && !port_.suppressedByFlags()) port_.requestReconcile();
}

// ---- Reverts -----------------------------------------------------------------

TapHandle EngagementEngineConfiguration::revertToDirect(const std::string& bundleID)
{
    TapHandle removed;
    ConfigPtr previous;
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
    std::lock_guard guard(engineLock_);
    removed = port_.detachLocked(bundleID, false);
    if (next) previous = std::exchange(config_, std::move(next));
    return removed;
}

EngagementEngineConfiguration::SlotOwner EngagementEngineConfiguration::bypassSlot(const std::string& slotID)
{
    using Kind = SlotOwner::Kind;
    SlotOwner owner;
    ConfigPtr previous;
    // The search and the new configuration are made under the writer lock
    // alone; the engine lock only publishes the result.
    std::lock_guard writer(writeLock_);
    std::size_t appIndex = 0;
    for (; appIndex < config_->apps.size(); ++appIndex) {
        if (hasSlot(config_->apps[appIndex].chain.slots, slotID)) break;
    }
    if (appIndex < config_->apps.size()) {
        owner = {Kind::app, config_->apps[appIndex].displayName};
    } else if (hasSlot(config_->systemRows.systemChain.slots, slotID)) {
        owner = {Kind::systemOutput, "system output"};
    } else if (hasSlot(config_->globalListening.audioUnitSlots, slotID)) {
        owner = {Kind::globalListening, "global listening"};
    }
    if (owner.kind == Kind::none) return owner;
    auto next = std::make_shared<TolvanConfig>(*config_);
    switch (owner.kind) {
    case Kind::app:
        bypassSlotIn(next->apps[appIndex].chain.slots, slotID);
        break;
    case Kind::systemOutput:
        bypassSlotIn(next->systemRows.systemChain.slots, slotID);
        break;
    case Kind::globalListening:
        bypassSlotIn(next->globalListening.audioUnitSlots, slotID);
        break;
    case Kind::none:
        break;
    }
    std::lock_guard guard(engineLock_);
    previous = std::exchange(config_, std::move(next));
    return owner;
}

} // namespace tolvan

