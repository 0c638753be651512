#pragma once

// What the engagement engine decides by, besides the taps it holds: the
// configuration in force, the ephemeral states of forced applications
// the configuration does not hold, stage mode, Solo, forced engagement,
// the creation eligibility, the auto-direct list and the active Auto-Duck
// triggers; and every change of them. Its state is guarded by the engine's
// lock, which this is given (the engine's decisions read it together with
// the taps); the writers that build a new configuration off that lock are
// serialised by a lock of this one's own, taken before the engine's. Held
// by the engine, which it asks only what its port says.

#include "TolvanCore/AtomicFlag.hpp"
#include "TolvanCore/AutoDirectList.hpp"
#include "TolvanCore/TapProviding.hpp"
#include "TolvanCore/TolvanConfig.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace tolvan {

class EngagementEngineConfiguration {
public:
    using BundleIDs = std::set<std::string>;
    using ConfigPtr = std::shared_ptr<const TolvanConfig>;
    using EphemeralApps = std::unordered_map<std::string, AppAudioState>;
    using EphemeralPtr = std::shared_ptr<const EphemeralApps>;

    // What the configuration asks of the engine.
    class Port {
    public:
        // Callers hold the engine lock: whether the application holds a tap
        // it still wants; its tap taken out of the engine (with
        // `forgetFailure`, its last creation failure too); and every tap
        // taken out, counting in `muted` those of applications a mute holds.
        virtual bool holdsWantedTapLocked(const std::string& bundleID) const = 0;
        virtual TapHandle detachLocked(const std::string& bundleID, bool forgetFailure) = 0;
        virtual std::vector<TapHandle> detachAllLocked(std::size_t& muted) = 0;
        // The taps go, together; returns when all have ended.
        virtual void destroyTaps(const std::vector<TapHandle>& handles) = 0;
        // Whether stage mode, a shutdown or a suspended audio system wants
        // no tap at all.
        virtual bool suppressedByFlags() const noexcept = 0;
        virtual void requestReconcile() = 0;
        // Adds an event to the health log.
        virtual void log(std::string kind, std::string detail) = 0;

    protected:
        ~Port() = default;
    };

    // What decides whether an application wants a tap, read in one step
    // under the engine lock.
    struct Inputs {
        ConfigPtr config;
        EphemeralPtr ephemeral;
        BundleIDs forced;
        std::optional<BundleIDs> eligible;
        std::optional<BundleIDs> solo;
        BundleIDs activeTriggers;
    };

    // Where a plug-in slot that failed was found, and what the log calls it.
    struct SlotOwner {
        enum class Kind { none, app, systemOutput, globalListening };
        Kind kind = Kind::none;
        std::string name;
    };

    EngagementEngineConfiguration(Port& port, std::mutex& engineLock, AutoDirectList autoDirect);
    EngagementEngineConfiguration(const EngagementEngineConfiguration&) = delete;
    EngagementEngineConfiguration& operator=(const EngagementEngineConfiguration&) = delete;

    // See EngagementEngine::sanitized.
    static TolvanConfig sanitized(const TolvanConfig& config);
    // The first configuration, already sanitised, before any other thread
    // uses the engine; stage mode is taken from it.
    void start(TolvanConfig sane);

    // ---- read under the engine lock (callers hold it)

    ConfigPtr configLocked() const { return config_; }
    const TolvanConfig& inForceLocked() const { return *config_; }
    const EphemeralPtr& ephemeralLocked() const { return ephemeralApps_; }
    // The record, else the ephemeral state; none when neither is known.
    const AppAudioState* appLocked(const std::string& bundleID) const;
    Inputs inputsLocked() const;
    const std::optional<BundleIDs>& soloLocked() const { return soloAppIDs_; }
    const AutoDirectList& autoDirectLocked() const { return autoDirect_; }
    const BundleIDs& forcedLocked() const { return forceEngaged_; }
    const std::optional<BundleIDs>& eligibleLocked() const { return creationEligibility_; }
    const BundleIDs& activeTriggersLocked() const { return activeTriggers_; }

    // ---- changes (see EngagementEngine for each)

    ConfigPtr config() const;
    void apply(TolvanConfig config) { install(std::move(config), std::nullopt, true); }
    void setConfigWithoutReconcile(TolvanConfig config) { install(std::move(config), std::nullopt, false); }
    void applyImportedConfig(TolvanConfig config, AutoDirectList autoDirect)
    {
        install(std::move(config), std::move(autoDirect), true);
    }
    void mutateConfig(const std::function<void(TolvanConfig&)>& change);
    void updateApp(const AppAudioState& state);
    void updateAppLevel(const AppAudioState& state);
    void setAutoDirect(AutoDirectList autoDirect);
    void setCreationEligibility(std::optional<BundleIDs> eligible);
    bool stageMode() const noexcept { return stageFlag_.get(); }
    void setStageMode(bool on);
    void setSoloApps(const BundleIDs& bundleIDs);
    bool isSoloSuppressed(const std::string& bundleID) const;
    void setForceEngaged(const BundleIDs& bundleIDs, const std::map<std::string, std::string>& names);
    void setActiveTriggers(const BundleIDs& triggers);
    // The record's controls reset to direct, and its tap taken out of the
    // engine in the same step; the tap, if it had one.
    TapHandle revertToDirect(const std::string& bundleID);
    // Bypasses the first slot with that id (applications, then the system
    // output, then global listening); where it was.
    SlotOwner bypassSlot(const std::string& slotID);

private:
    void install(TolvanConfig config, std::optional<AutoDirectList> imported, bool reconcileAfter);
    // Stores the record as it is; whether the application holds a tap it
    // still wants with it.
    bool storeApp(const AppAudioState& state);

    Port& port_;
    std::mutex& engineLock_;
    // Serialises the writers of config_ and ephemeralApps_ while they build
    // the next value off the engine lock. Taken before the engine lock. A
    // writer may read those two fields under it alone.
    std::mutex writeLock_;

    // Under the engine lock. Handed out as const; changed in place only as
    // storeApp says.
    std::shared_ptr<TolvanConfig> config_;
    EphemeralPtr ephemeralApps_;
    AutoDirectList autoDirect_;
    AtomicFlag stageFlag_;
    BundleIDs activeTriggers_;
    std::optional<BundleIDs> creationEligibility_;
    std::optional<BundleIDs> soloAppIDs_;
    BundleIDs forceEngaged_;
};

} // namespace tolvan
