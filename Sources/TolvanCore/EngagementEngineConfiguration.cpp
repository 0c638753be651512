// Changes of the configuration, stage mode, Solo and forced engagement.

#include "TolvanCore/EngagementEngine.hpp"

#include "TolvanCore/EngagementEngineDetail.hpp"
#include "TolvanCore/TolvanTapSafety.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

namespace tolvan {

namespace {

using engagement::contains;
using engagement::restingState;

} // namespace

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

} // namespace tolvan

