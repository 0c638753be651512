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
using engagement::duckedByActiveTrigger;
using engagement::holdsMute;

} // namespace

// ---- Construction and state --------------------------------------------------

EngagementEngine::EngagementEngine(PrivateTag, std::shared_ptr<TapProviding> taps, AutoDirectList autoDirect,
                                   double sampleRate)
    : taps_(std::move(taps))
    , sampleRate_(sampleRate)
    , configuration_(*this, lock_, std::move(autoDirect))
    , reconciliation_(*this, lock_)
    , release_(*this, lock_)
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
    engine->configuration_.start(sanitized(config));
    // No scheduler can be set yet, so this runs inline.
    if (autoReconcile) engine->reconcile();
    return engine;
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
    snapshot.soloed = configuration_.soloLocked().value_or(BundleIDs{});
    snapshot.autoDirect = configuration_.autoDirectLocked();
    return snapshot;
}

std::optional<EngagementEngineWorkerState::Decided> EngagementEngine::decided(const std::string& bundleID) const
{
    std::lock_guard guard(lock_);
    const AppAudioState* record = configuration_.appLocked(bundleID);
    if (record == nullptr) return std::nullopt;
    const auto& solo = configuration_.soloLocked();
    return EngagementEngineWorkerState::Decided{*record, configuration_.configLocked(), routes_.defaultOutputLocked(),
        solo && !solo->contains(bundleID), configuration_.stageMode(), configuration_.activeTriggersLocked()};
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
    return configuration_.stageMode() || release_.releasedForShutdown() || release_.hardwareSuspended();
}

// ---- Decisions ---------------------------------------------------------------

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
    const TolvanConfig& config = configuration_.inForceLocked();
    if (contains(config.hiddenAppIDs, bundleID)) return false;
    const AppAudioState* state = configuration_.appLocked(bundleID);
    if (state == nullptr) return false;
    const auto& eligible = configuration_.eligibleLocked();
    if (eligible && !eligible->contains(bundleID)) return false;
    const auto& solo = configuration_.soloLocked();
    // A mute or a Solo needs a tap to silence the application, even a
    // direct-locked one.
    if (holdsMute(*state, kelmar::Clock::secondsSince1970())) return true;
    if (solo && !solo->contains(bundleID)) return true;
    if (state->directLocked) return false;
    if (state->isEngaged()) return true;
    return configuration_.forcedLocked().contains(bundleID)
        || duckedByActiveTrigger(config, configuration_.activeTriggersLocked(), bundleID);
}

bool EngagementEngine::holdsMuteLocked(const std::string& bundleID) const
{
    const AppAudioState* state = configuration_.appLocked(bundleID);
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

bool EngagementEngine::holdsWantedTapLocked(const std::string& bundleID) const
{
    return tapHandles_.contains(bundleID) && wantsTapLocked(bundleID);
}

std::vector<TapHandle> EngagementEngine::detachAllLocked(std::size_t& muted)
{
    std::vector<std::string> ids;
    for (const auto& entry : tapHandles_) ids.push_back(entry.first);
    std::vector<TapHandle> handles;
    for (const std::string& id : ids) {
        if (holdsMuteLocked(id)) ++muted;
        handles.push_back(detachLocked(id, true));
    }
    return handles;
}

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

// ---- The passes' port -------------------------------------------------------

void EngagementEngine::requestReconcile()
{
    if (reconciliationScheduler) {
        reconciliationScheduler();
        return;
    }
    reconcile();
}

std::vector<std::string> EngagementEngine::managedLocked() const
{
    std::vector<std::string> ids;
    for (const AppAudioState& app : configuration_.inForceLocked().apps) ids.push_back(app.id);
    for (const auto& entry : *configuration_.ephemeralLocked()) ids.push_back(entry.first);
    return ids;
}

std::vector<std::string> EngagementEngine::heldLocked() const
{
    std::vector<std::string> ids;
    for (const auto& entry : tapHandles_) ids.push_back(entry.first);
    return ids;
}

bool EngagementEngine::storeLocked(const std::string& bundleID, TapHandle handle)
{
    tapHandles_.emplace(bundleID, std::move(handle));
    return failingTaps_.erase(bundleID) > 0;
}

TapHandle EngagementEngine::tapLocked(const std::string& bundleID) const
{
    const auto it = tapHandles_.find(bundleID);
    return it == tapHandles_.end() ? nullptr : it->second;
}

bool EngagementEngine::replaceLocked(const std::string& bundleID, const TapHandle& old, const TapHandle& fresh)
{
    const auto it = tapHandles_.find(bundleID);
    if (it == tapHandles_.end() || it->second != old || !wantsTapLocked(bundleID)) return false;
    it->second = fresh;
    return true;
}

} // namespace tolvan

