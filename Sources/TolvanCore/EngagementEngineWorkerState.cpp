// What each application's worker renders by (see the header).

#include "TolvanCore/EngagementEngineWorkerState.hpp"

#include "TolvanCore/EngagementEngineDetail.hpp"
#include "TolvanCore/EngagementEngineRoutes.hpp"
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

void EngagementEngineWorkerState::setFollowMe(std::optional<std::string> hero, double backgroundGain)
{
    // NaN becomes 0 here.
    const double clamped = std::fmin(std::fmax(backgroundGain, 0.0), 1.0);
    std::lock_guard guard(lock_);
    std::swap(inputs_.followMeHero, hero);
    inputs_.followMeBackgroundGain = clamped;
}

void EngagementEngineWorkerState::setLoudnessGuard(bool active, double ceilingDBFS)
{
    const double linear = active ? kelmar::Audio::linear(std::fmin(ceilingDBFS, 0.0)) : 1.0;
    std::lock_guard guard(lock_);
    inputs_.loudnessGuardActive = active;
    inputs_.loudnessCeilingLinear = linear;
}

void EngagementEngineWorkerState::setSmartProtected(BundleIDs bundleIDs)
{
    std::lock_guard guard(lock_);
    std::swap(inputs_.smartProtectedApps, bundleIDs);
}

void EngagementEngineWorkerState::setSoftMasterGain(double gain)
{
    std::lock_guard guard(lock_);
    inputs_.softMasterGain = gain;
}

void EngagementEngineWorkerState::setManualDuckDB(double db)
{
    std::lock_guard guard(lock_);
    inputs_.manualDuckDB = db;
}

void EngagementEngineWorkerState::setAutoDuck(BundleIDs bundleIDs, double db)
{
    std::lock_guard guard(lock_);
    std::swap(inputs_.autoDuckApps, bundleIDs);
    inputs_.autoDuckDB = db;
}

EngagementEngineWorkerState::Inputs EngagementEngineWorkerState::inputs() const
{
    std::lock_guard guard(lock_);
    return inputs_;
}

// ---- Tap worker state --------------------------------------------------------

std::optional<TapWorkerState> EngagementEngineWorkerState::stateFor(const std::string& bundleID) const
{
    std::lock_guard guard(lock_);
    const auto decided = port_.decided(bundleID);
    if (!decided) return std::nullopt;
    const AppAudioState& record = decided->record;
    const TolvanConfig& config = *decided->config;

    TapWorkerState state;
    state.currentDefaultOutputUID = decided->defaultOutputUID;
    state.sampleRate = sampleRate_;

    // A hidden application passes through untouched.
    if (contains(config.hiddenAppIDs, bundleID)) {
        state.app = restingState(bundleID, record.displayName);
        state.stageMode = true;
        return state;
    }

    const bool soloSuppressed = decided->soloSuppressed;
    const bool suppressed = record.directLocked || soloSuppressed;
    state.app = record;
    // The worker gets the level it plays at; the levels kept for other
    // devices stay here (a change of the default output or of the chosen one
    // sends it a new state), so a fader step changes one number.
    state.app.volume = EngagementEngineRoutes::effectiveVolumeOn(record, decided->defaultOutputUID);
    state.app.volumePerDevice.clear();
    if (suppressed) {
        const bool mutedAsStored = record.directLocked ? record.muteWhileBypassed : record.muted;
        state.app.volume = 1.0;
        state.app.chain = kelmar::ChainSettings::empty();
        state.app.directLocked = false;
        state.app.steadyVolume = false;
        state.app.muted = mutedAsStored || soloSuppressed;
        state.silenced = soloSuppressed || (record.directLocked && record.muteWhileBypassed);
    }

    state.stageMode = decided->stageMode;
    state.followMeHero = inputs_.followMeHero;
    state.followMeBackgroundGain
        = inputs_.smartProtectedApps.contains(bundleID) ? 1.0 : inputs_.followMeBackgroundGain;
    state.softMasterGain = inputs_.softMasterGain;
    state.manualDuckDB = inputs_.manualDuckDB;
    state.autoDuckApps = inputs_.autoDuckApps;
    state.autoDuckDB = inputs_.autoDuckDB;
    state.loudnessGuardActive = inputs_.loudnessGuardActive;
    state.loudnessGuardCeilingDBFS
        = inputs_.loudnessGuardActive ? 20.0 * std::log10(std::fmax(inputs_.loudnessCeilingLinear, 1e-6)) : 0.0;
    if (!suppressed && GlobalListeningPolicy::mayProcess(bundleID, record, config.hiddenAppIDs, config.smart)) {
        state.globalListening = config.globalListening;
    }
    state.duckRules = config.duckRules;
    for (const std::string& trigger : decided->activeTriggers) {
        if (!contains(config.hiddenAppIDs, trigger)) state.activeDuckTriggers.insert(trigger);
    }
    return state;
}

} // namespace tolvan
