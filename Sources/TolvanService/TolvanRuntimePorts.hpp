#pragma once

// How the runtime answers each of its helpers: one small port per helper,
// which that helper's header declares (SleepWake::Host, ...), so a reader of
// a helper sees all it may touch of the runtime besides the engine and the
// devices, which it holds from its construction. Included only by the
// runtime's own sources.

#include "TolvanService/TolvanRuntime.hpp"

#include "TolvanService/AudioProcessDiscovery.hpp"
#include "TolvanService/HardwareSnapshotCache.hpp"
#include "TolvanService/OutputSelection.hpp"
#include "TolvanService/RequestHost.hpp"
#include "TolvanService/RuntimeDevices.hpp"
#include "TolvanService/RuntimeDiscovery.hpp"
#include "TolvanService/RuntimeEligibility.hpp"
#include "TolvanService/RuntimeTapWork.hpp"
#include "TolvanService/SleepWake.hpp"
#include "TolvanService/SmartFeatures.hpp"
#include "TolvanService/SoundOnsets.hpp"
#include "TolvanService/TapHealer.hpp"
#include "TolvanService/TolvanDeviceManager.hpp"

#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/MIDIMapping.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tolvan {

struct TolvanRuntime::Ports {
    // What every port answers alike (see RuntimeAccess).
    template <class Host>
    class Port : public Host {
    public:
        explicit Port(TolvanRuntime& runtime) : runtime_(runtime) {}
        std::weak_ptr<const void> lifetime() const override { return runtime_.weak_from_this(); }
        platform::dispatch::SerialQueue& stateQueue() const override { return runtime_.serialQueue(); }
        const RuntimeEnvironment& environment() const override { return runtime_.environment(); }

    protected:
        TolvanRuntime& runtime_;
    };

    class SleepWakePort final : public Port<SleepWake::Host> {
    public:
        using Port::Port;
        OutputGroupManager& outputGroups() override { return runtime_.outputGroups(); }
        std::function<std::optional<AudioDiscovery>()> audioProcessProbe() const override
        {
            return runtime_.audioDiscovery().probe;
        }
        void recordAudioDiscovery(const std::optional<AudioDiscovery>& read) override
        {
            runtime_.recordAudioDiscovery(read);
        }
        void followMovesFoundAfresh() override { runtime_.runtimeDiscovery().followMovesFoundAfresh(); }
        void reconcileThen(std::function<void()> then) override { runtime_.tapWork().reconcileThen(std::move(then)); }
        void scheduleTapRefresh(const std::string& bundleID, bool force) override
        {
            runtime_.tapWork().scheduleTapRefresh(bundleID, force);
        }
        void resetTapCreationBackoff() override { runtime_.taps().resetCreationBackoff(); }
    };

    class SoundOnsetsPort final : public Port<SoundOnsets::Host> {
    public:
        using Port::Port;
        std::shared_ptr<const TolvanConfig> config() const override { return runtime_.engine().config(); }
        const RuntimeTapHost& tapHost() const override { return runtime_.tapHost(); }
    };

    class OutputSelectionPort final : public Port<OutputSelection::Host> {
    public:
        using Port::Port;
        HardwareSnapshotCache& hardwareCache() const override { return runtime_.hardwareCache(); }
        void handleConfirmedDefaultOutput(const std::string& uid) override
        {
            runtime_.runtimeDevices().handleConfirmedDefaultOutput(uid);
        }
        void applyDevicePolicies() override { runtime_.runtimeDevices().applyDevicePolicies(); }
        std::optional<std::string> persist() override { return runtime_.persist(); }
        std::optional<TolvanStatus> status() override
        {
            if (!runtime_.statusBuilder) return std::nullopt;
            return runtime_.statusBuilder();
        }
    };

    class HardwareSnapshotCachePort final : public Port<HardwareSnapshotCache::Host> {
    public:
        using Port::Port;
        RuntimePersistence& persistence() const override { return runtime_.persistence(); }
        bool audioHostReachable() const override { return runtime_.runtimeDiscovery().audioHostReachable(); }
        void noteReadRecorded() override { runtime_.runtimeDiscovery().noteReadRecorded(); }
    };

    class SmartFeaturesPort final : public Port<SmartFeatures::Host> {
    public:
        using Port::Port;
        bool audioSystemReady() const override { return runtime_.audioSystemReady(); }
        void refreshAudioSnapshotsIfNeeded(bool force) override { runtime_.refreshAudioSnapshotsIfNeeded(force); }
        const AudioActivityMap& resolvedAudioSnapshot() const override { return runtime_.resolvedAudioSnapshot(); }
        const HardwareSnapshot& hardwareSnapshot() const override { return runtime_.hardwareCache().snapshot(); }
        bool isSmartCandidate(const std::string& bundleID) const override
        {
            return runtime_.isSmartCandidate(bundleID);
        }
        BundleIDs stableAudible(const BundleIDs& current) override { return runtime_.stableAudible(current); }
        BundleIDs soloSilenced() const override { return runtime_.eligibility().soloSilenced(); }
        void syncWorkerStates() override { runtime_.taps().syncStates(); }
    };

    class TapHealerPort final : public Port<TapHealer::Host> {
    public:
        using Port::Port;
        platform::audio::AudioHardware& hardware() const override { return runtime_.hardware(); }
        HardwareSnapshotCache& hardwareCache() const override { return runtime_.hardwareCache(); }
        RuntimeTapHost& taps() const override { return runtime_.taps(); }
        bool followAudioHost() override { return runtime_.runtimeDiscovery().followAudioHost(); }
        bool audioSystemReady() const override { return runtime_.audioSystemReady(); }
        const AudioActivityMap& resolvedAudioSnapshot() const override { return runtime_.resolvedAudioSnapshot(); }
        const std::map<std::string, TapProcessIdentity>& audioGroups() const override
        {
            return runtime_.audioGroups();
        }
        const DiscoveryHealth& audioDiscoveryHealth() const override { return runtime_.audioDiscoveryHealth(); }
        TapHealer::OutputMoves outputMoves() const override { return runtime_.audioQueries().outputMoves(); }
        bool outputMovedAway(const std::string& bundleID, const TapHealer::OutputMoves& moves) const override
        {
            return runtime_.runtimeDiscovery().outputMovedAway(bundleID, moves);
        }
        bool outputSentElsewhere(const std::string& bundleID, const TapHealer::OutputMoves& moves) const override
        {
            return runtime_.runtimeDiscovery().outputSentElsewhere(bundleID, moves);
        }
        std::optional<std::string> persist() override { return runtime_.persist(); }
        void publishEligibility() override { runtime_.eligibility().publishEligibility(); }
        bool tapWorkPending(const std::string& bundleID) const override
        {
            return runtime_.tapWork().tapWorkPending(bundleID);
        }
        bool tapWorkUnderWay() const override { return runtime_.tapWork().tapWorkUnderWay(); }
        void scheduleTapRefresh(const std::string& bundleID, bool force) override
        {
            runtime_.tapWork().scheduleTapRefresh(bundleID, force);
        }
        void setPlayingUnprocessed(BundleIDs bundleIDs) override
        {
            runtime_.setPlayingUnprocessed(std::move(bundleIDs));
        }
        void setUnheard(std::map<std::string, std::string> unheard) override
        {
            runtime_.setUnheardApplications(std::move(unheard));
        }
        void withdrawOutputEligibility(const std::string& bundleID, bool stillPlaying) override
        {
            runtime_.eligibility().withdraw(bundleID, stillPlaying);
        }
        void forgetExitedApplication(const std::string& bundleID) override
        {
            runtime_.eligibility().forget(bundleID);
            runtime_.soundOnsets().forget(bundleID);
        }
    };

    class AudioProcessDiscoveryPort final : public Port<AudioProcessDiscovery::Host> {
    public:
        using Port::Port;
        const std::shared_ptr<platform::dispatch::SerialQueue>& activityListenerQueue() const override
        {
            return runtime_.activityListenerQueue();
        }
        const std::shared_ptr<platform::audio::AudioHardware>& sharedHardware() const override
        {
            return runtime_.sharedHardware();
        }
        AudioQueries audioQueries() const override { return runtime_.audioQueries(); }
        RuntimePersistence& persistence() const override { return runtime_.persistence(); }
        SoundOnsets& soundOnsets() const override { return runtime_.soundOnsets(); }
        RecencyTracker& recency() const override { return runtime_.recency(); }
        bool audioHostReachable() const override { return runtime_.runtimeDiscovery().audioHostReachable(); }
        bool audioSystemReady() const override { return runtime_.audioSystemReady(); }
        void noteReadRecorded() override { runtime_.runtimeDiscovery().noteReadRecorded(); }
        BundleIDs outputSuppressedUntilPlaybackStops() const override
        {
            return runtime_.eligibility().outputSuppressedUntilPlaybackStops();
        }
        void setOutputEligible(const std::string& bundleID, bool eligible) override
        {
            runtime_.eligibility().setOutputEligible(bundleID, eligible);
        }
        void publishCreationEligibility() override { runtime_.eligibility().publishCreationEligibility(); }
        void publishEligibility() override { runtime_.eligibility().publishEligibility(); }
        void followMovesByOtherTools() override { runtime_.tapHealer().followMovesByOtherTools(); }
        void smartTick() override { runtime_.smartTick(); }
    };

    class EligibilityPort final : public Port<RuntimeEligibility::Host> {
    public:
        using Port::Port;
        RuntimeTapHost& taps() const override { return runtime_.taps(); }
        const AudioActivityMap& resolvedAudioSnapshot() const override { return runtime_.resolvedAudioSnapshot(); }
        const std::map<std::string, TapProcessIdentity>& audioGroups() const override
        {
            return runtime_.audioGroups();
        }
        bool isSmartCandidate(const std::string& bundleID) const override
        {
            return runtime_.isSmartCandidate(bundleID);
        }
        void requestReconcile() override { runtime_.tapWork().requestReconcile(); }
    };

    class RuntimeDiscoveryPort final : public Port<RuntimeDiscovery::Host> {
    public:
        using Port::Port;
        HardwareSnapshotCache& hardwareCache() const override { return runtime_.hardwareCache(); }
        AudioProcessDiscovery& audioDiscovery() const override { return runtime_.audioDiscovery(); }
        const RuntimeTapHost& tapHost() const override { return runtime_.tapHost(); }
        void audioHostLost() override { runtime_.sleepWake().audioHostLost(); }
        void audioHostReturned() override { runtime_.sleepWake().audioHostReturned(); }
        bool movesKept() const override { return runtime_.tapHealer().keepsMoves(); }
        void followKeptMoves() override { runtime_.tapHealer().followKeptMoves(); }
        void requestReconcile() override { runtime_.tapWork().requestReconcile(); }
    };

    class TapWorkPort final : public Port<RuntimeTapWork::Host> {
    public:
        using Port::Port;
        RuntimeTapHost& taps() const override { return runtime_.taps(); }
        std::optional<TapProcessIdentity> processGroupOf(const std::string& bundleID) const override
        {
            return runtime_.audioDiscovery().groupOf(bundleID);
        }
        bool audioSystemReady() const override { return runtime_.audioSystemReady(); }
        const HardwareSnapshot& hardwareSnapshot() const override { return runtime_.hardwareCache().snapshot(); }
        void noteOwnRelink(const std::string& bundleID, bool begun) override
        {
            runtime_.soundOnsets().noteOwnRelink(bundleID, begun);
        }
        void followKeptMoves() override { runtime_.tapHealer().followKeptMoves(); }
        std::optional<std::string> persist() override { return runtime_.persist(); }
        void syncAUSlots() override { runtime_.syncAUSlots(); }
    };

    class DevicesPort final : public Port<RuntimeDevices::Host> {
    public:
        using Port::Port;
        HardwareSnapshotCache& hardwareCache() const override { return runtime_.hardwareCache(); }
        RuntimeTapHost& taps() const override { return runtime_.taps(); }
        OutputGroupManager& outputGroups() override { return runtime_.outputGroups(); }
        OutputSelection& outputSelection() const override { return runtime_.outputSelection(); }
        bool audioSystemReady() const override { return runtime_.audioSystemReady(); }
        bool followAudioHost() override { return runtime_.runtimeDiscovery().followAudioHost(); }
        void noteOutputMove(const std::string& uid, const std::string& name) override
        {
            runtime_.soundOnsets().noteOutputMove(uid, name);
        }
        void nudgeSmart() override { runtime_.smartFeatures().nudgeSmart(); }
        bool routeNeedsRefresh(const std::string& bundleID, bool forced) const override
        {
            return runtime_.tapWork().routeNeedsRefresh(bundleID, forced);
        }
        void scheduleTapRefresh(const std::string& bundleID, bool force) override
        {
            runtime_.tapWork().scheduleTapRefresh(bundleID, force);
        }
    };

    class RequestPort final : public RequestHost {
    public:
        explicit RequestPort(TolvanRuntime& runtime) : runtime_(runtime) {}
        EngagementEngine& engine() const override { return runtime_.engine(); }
        TolvanDeviceManager& devices() const override { return runtime_.devices(); }
        TolvanConfigStore& store() const override { return runtime_.store(); }
        RuntimePersistence& persistence() const override { return runtime_.persistence(); }
        OutputGroupManager& outputGroups() override { return runtime_.outputGroups(); }
        AUCatalogue& auCatalogue() const override { return runtime_.auCatalogue(); }
        RecencyTracker& recency() const override { return runtime_.recency(); }
        HardwareSnapshotCache& hardwareCache() const override { return runtime_.hardwareCache(); }
        OutputSelection& outputSelection() const override { return runtime_.outputSelection(); }
        RuntimeTapHost& taps() const override { return runtime_.taps(); }
        AudioProcessDiscovery& audioDiscovery() const override { return runtime_.audioDiscovery(); }
        RuntimeEligibility& eligibility() const override { return runtime_.eligibility(); }
        platform::desktop::Workspace& workspace() const override { return runtime_.workspace(); }
        platform::dispatch::SerialQueue& stateQueue() const override { return runtime_.serialQueue(); }
        void onSerialQueue(const std::function<void()>& work) const override { runtime_.onSerialQueue(work); }
        double now1970() const override { return runtime_.now1970(); }
        void setStatusBuilder(std::function<std::optional<TolvanStatus>()> builder) override
        {
            runtime_.statusBuilder = std::move(builder);
        }
        bool audioSystemReady() const override { return runtime_.audioSystemReady(); }
        bool audioHostReachable() const override { return runtime_.runtimeDiscovery().audioHostReachable(); }
        const AudioActivityMap& resolvedAudioSnapshot() const override { return runtime_.resolvedAudioSnapshot(); }
        const std::vector<AudioProcess>& audioProcessSnapshot() const override
        {
            return runtime_.audioProcessSnapshot();
        }
        const std::vector<platform::desktop::RunningApplication>& runningApplicationsSnapshot() const override
        {
            return runtime_.runningApplicationsSnapshot();
        }
        std::vector<AudioOnset> currentAudioOnsets() const override { return runtime_.currentAudioOnsets(); }
        const BundleIDs& playingUnprocessed() const override { return runtime_.playingUnprocessed(); }
        const std::map<std::string, std::string>& unheardApplications() const override
        {
            return runtime_.unheardApplications();
        }
        std::string playingOutput(const TapProcessIdentity* group, const RuntimeTapHost::WorkerFacts* facts) const override
        {
            return runtime_.runtimeDiscovery().playingOutput(group, facts);
        }
        const std::vector<MIDIMapping>& midiMappings() const override { return runtime_.midiMappings(); }
        bool loudnessGuardWasOn() const override { return runtime_.loudnessGuardWasOn(); }
        BundleIDs lastCapturingIDs() const override { return runtime_.lastCapturingIDs(); }
        std::int64_t lastAutoDuckCount() const override { return runtime_.lastAutoDuckCount(); }
        std::optional<std::string> followMeHero() const override { return runtime_.followMeHero(); }
        void smartTick() override { runtime_.smartTick(); }
        void applySoftMasterNow() override { runtime_.applySoftMasterNow(); }
        BundleIDs audibleAppsNow() override { return runtime_.audibleAppsNow(); }
        void applyDevicePolicies() override { runtime_.runtimeDevices().applyDevicePolicies(); }
        void enforceBluetoothOutputOnly() override { runtime_.runtimeDevices().enforceBluetoothOutputOnly(); }
        std::optional<std::string> saveConfig(const TolvanConfig& config) override
        {
            return runtime_.saveConfig(config);
        }
        std::optional<std::string> persist() override { return runtime_.persist(); }
        void persistContinuousControl() override { runtime_.persistContinuousControl(); }
        void refreshAudioSnapshotsIfNeeded(bool force) override { runtime_.refreshAudioSnapshotsIfNeeded(force); }
        void syncAUSlots() override { runtime_.syncAUSlots(); }
        void setMIDIMappings(std::vector<MIDIMapping> mappings) override
        {
            runtime_.setMIDIMappings(std::move(mappings));
        }
        void handleConfirmedDefaultOutput(const std::string& uid) override
        {
            runtime_.runtimeDevices().handleConfirmedDefaultOutput(uid);
        }

    private:
        TolvanRuntime& runtime_;
    };

    explicit Ports(TolvanRuntime& runtime)
        : sleepWake(runtime), soundOnsets(runtime), outputSelection(runtime), hardwareCache(runtime),
          smartFeatures(runtime), tapHealer(runtime), audioDiscovery(runtime), eligibility(runtime),
          runtimeDiscovery(runtime), tapWork(runtime), devices(runtime), requests(runtime)
    {
    }

    SleepWakePort sleepWake;
    SoundOnsetsPort soundOnsets;
    OutputSelectionPort outputSelection;
    HardwareSnapshotCachePort hardwareCache;
    SmartFeaturesPort smartFeatures;
    TapHealerPort tapHealer;
    AudioProcessDiscoveryPort audioDiscovery;
    EligibilityPort eligibility;
    RuntimeDiscoveryPort runtimeDiscovery;
    TapWorkPort tapWork;
    DevicesPort devices;
    RequestPort requests;
};

} // namespace tolvan
