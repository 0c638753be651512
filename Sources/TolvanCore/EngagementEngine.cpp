#include "TolvanCore/EngagementEngine.hpp"

#include "TolvanCore/EngagementEngineDetail.hpp"
#include "TolvanCore/TolvanTapSafety.hpp"

#include "KelmarCore/GlobalListeningSettings.hpp"

#include "Support/Clock.hpp"
#include "Support/UUID.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tolvan {

namespace {

using engagement::contains;
using engagement::holdsMute;

} // namespace

// ---- Construction and state --------------------------------------------------

EngagementEngine::EngagementEngine(PrivateTag, std::shared_ptr<TapProviding> taps, AutoDirectList autoDirect,
                                   double sampleRate)
    : taps_(std::move(taps))
    , sampleRate_(sampleRate)
    , autoDirect_(std::move(autoDirect))
    , workerState_(*this, sampleRate)
    , routes_(*this, lock_)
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

EngagementEngine::Snapshot EngagementEngine::snapshot() const
{
    Snapshot snapshot;
    snapshot.smart = workerState_.inputs();
    std::lock_guard guard(lock_);
    snapshot.defaultOutputUID = routes_.defaultOutputLocked();
    snapshot.soloed = soloAppIDs_.value_or(BundleIDs{});
    snapshot.autoDirect = autoDirect_;
    return snapshot;
}

std::optional<EngagementEngineWorkerState::Decided> EngagementEngine::decided(const std::string& bundleID) const
{
    std::lock_guard guard(lock_);
    const AppAudioState* record = managedAppLocked(bundleID);
    if (record == nullptr) return std::nullopt;
    return EngagementEngineWorkerState::Decided{*record, config_, routes_.defaultOutputLocked(),
        soloAppIDs_ && !soloAppIDs_->contains(bundleID), stageFlag_.get(), activeTriggers_};
}

std::string EngagementEngine::playingOutputOf(const std::string& bundleID) const
{
    return playingOutput ? playingOutput(bundleID) : std::string();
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
        // What only its tap can do (an effect chain, Steady Volume): heard
        // before its tap plays it, it would be unprocessed. A device of its
        // own is judged stream by stream where the streams are heard: one
        // on that device already plays there as set at its level.
        const bool tapOnly = !app.directLocked && (!app.chain.isNeutral() || app.steadyVolume);
        const std::string device = app.directLocked ? std::string() : app.redirectUID;
        if (muted || turnedDown || tapOnly || !device.empty())
            held.push_back({app.id, turnedDown ? faderGain(lowest) : 1.0, muted, tapOnly, device});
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

} // namespace tolvan

