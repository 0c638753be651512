// The smart features' inputs, the active Auto-Duck triggers, and what each
// application's worker renders by.

#include "TolvanCore/EngagementEngine.hpp"

#include "TolvanCore/EngagementEngineDetail.hpp"
#include "TolvanCore/GlobalListeningPolicy.hpp"

#include "KelmarCore/Audio.hpp"

#include <cmath>
#include <utility>

namespace tolvan {

namespace {

using engagement::contains;
using engagement::restingState;

} // namespace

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

