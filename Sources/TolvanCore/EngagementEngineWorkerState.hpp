#pragma once

// What each tapped application's worker renders by: the application's
// record as the engagement engine decided it, with the smart features'
// inputs, which this keeps under a lock of its own. Held by the engine,
// which it asks only what its port says.

#include "TolvanCore/AppAudioState.hpp"
#include "TolvanCore/TapWorkerState.hpp"
#include "TolvanCore/TolvanConfig.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace tolvan {

class EngagementEngineWorkerState {
public:
    using BundleIDs = std::set<std::string>;

    // The smart features' inputs; none of them asks for a reconcile.
    struct Inputs {
        std::optional<std::string> followMeHero;
        double followMeBackgroundGain = 1.0;
        BundleIDs smartProtectedApps;
        bool loudnessGuardActive = false;
        double loudnessCeilingLinear = 1.0;
        double softMasterGain = 1.0;
        double manualDuckDB = 0.0;
        double autoDuckDB = 0.0;
        BundleIDs autoDuckApps;
    };

    // What the engine holds of one application, read in one step under
    // its lock.
    struct Decided {
        AppAudioState record;
        std::shared_ptr<const TolvanConfig> config;
        std::string defaultOutputUID;
        bool soloSuppressed = false;
        bool stageMode = false;
        BundleIDs activeTriggers;
    };

    // What the worker state asks of the engine. Called with this one's
    // lock held (the engine never takes it under its own).
    class Port {
    public:
        // None when the engine knows neither a record nor an ephemeral
        // state for the application.
        virtual std::optional<Decided> decided(const std::string& bundleID) const = 0;

    protected:
        ~Port() = default;
    };

    EngagementEngineWorkerState(const Port& port, double sampleRate) : port_(port), sampleRate_(sampleRate) {}
    EngagementEngineWorkerState(const EngagementEngineWorkerState&) = delete;
    EngagementEngineWorkerState& operator=(const EngagementEngineWorkerState&) = delete;

    // The background gain is kept within 0...1.
    void setFollowMe(std::optional<std::string> hero, double backgroundGain);
    // A ceiling above 0 dBFS counts as 0 dBFS.
    void setLoudnessGuard(bool active, double ceilingDBFS);
    void setSmartProtected(BundleIDs bundleIDs);
    void setSoftMasterGain(double gain);
    void setManualDuckDB(double db);
    void setAutoDuck(BundleIDs bundleIDs, double db);
    Inputs inputs() const;

    // What the application's worker must render; none when the engine knows
    // neither a record nor an ephemeral state for it. The inputs and the
    // engine's reading are taken together.
    std::optional<TapWorkerState> stateFor(const std::string& bundleID) const;

private:
    const Port& port_;
    const double sampleRate_;
    mutable std::mutex lock_; // inputs_
    Inputs inputs_;
};

} // namespace tolvan
