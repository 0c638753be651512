#pragma once

// The service's request dispatcher: one request in, one reply out, always on
// the runtime's state queue. It never throws: every path ends in one reply.
// Each family of requests has a handler of its own (SystemRequests,
// AppRequests, ...), named after its file, which holds the collaborators it
// works on (the engine, the devices, the hardware picture, the output
// selection, the store: each handed to it at construction and called
// directly) and reaches the rest of
// the service through its own small port; the dispatcher routes each
// request to its family's handler, answers the handlers' ports from the
// runtime, and keeps what the families share: the replies that carry a
// status, the status itself, and the saves of the request being handled.

#include "TolvanService/AppRequests.hpp"
#include "TolvanService/ConfigListRequests.hpp"
#include "TolvanService/ControlRequestHandling.hpp"
#include "TolvanService/DeviceRequests.hpp"
#include "TolvanService/DeviceSettingsRequests.hpp"
#include "TolvanService/GroupRequests.hpp"
#include "TolvanService/ImportRequest.hpp"
#include "TolvanService/ListingRequests.hpp"
#include "TolvanService/MIDIMappingRequests.hpp"
#include "TolvanService/RequestHost.hpp"
#include "TolvanService/RequestReplies.hpp"
#include "TolvanService/SceneRequests.hpp"
#include "TolvanService/SoloRequests.hpp"
#include "TolvanService/SystemRequests.hpp"

#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvan {

class RequestDispatcher : public RequestReplies,
                          private SystemRequests::Host,
                          private AppRequests::Host,
                          private SoloRequests::Host,
                          private DeviceRequests::Host,
                          private DeviceSettingsRequests::Host,
                          private GroupRequests::Host,
                          private SceneRequests::Host,
                          private ConfigListRequests::Host,
                          private MIDIMappingRequests::Host,
                          private ListingRequests::Host,
                          private ImportRequest::Host {
public:
    // What requests may touch of the runtime.
    using Host = RequestHost;

    static constexpr const char* lockedLaneMessage = AppRequests::lockedLaneMessage;
    // Prefix of the answer to a change that is in force but could not be
    // written; the save is retried.
    static constexpr const char* unsavedMessage = "the change is in force but could not be saved: ";

    // `version`: the version the service was given; none when it was given
    // none. A ping then names the development build and the diagnostics say
    // the version is unknown. `restartDue`, asked at each status: whether
    // the service's programs were replaced since it started; unset: never.
    RequestDispatcher(Host& host, std::optional<std::string> version, std::function<bool()> restartDue = {});
    ~RequestDispatcher() override;
    RequestDispatcher(const RequestDispatcher&) = delete;
    RequestDispatcher& operator=(const RequestDispatcher&) = delete;

    // State queue only.
    TolvanReply handleLocked(const TolvanRequest& request) override;
    // What the last request handled must wait for before its reply goes out
    // (a Solo: until the applications it leaves out are silent); none when
    // it is answered at once. Taken on the state queue right after
    // `handleLocked`, called off it, so nothing else waits meanwhile.
    std::function<void()> takeReplyWait() { return std::exchange(inForce_, nullptr); }
    // Requests that queued up behind one another, handled in their order as
    // `handleLocked` handles each, except that the saves changes of
    // applications ask for are made once, after the last of them; each such
    // reply then warns when that save failed. Many applications changed at
    // once (each its own request) so cost one write of the configuration
    // rather than one each. Every reply comes with what it waits for (see
    // takeReplyWait). State queue only.
    std::vector<std::pair<TolvanReply, std::function<void()>>> handleBatchLocked(
        const std::vector<TolvanRequest>& requests);
    // The asynchronous paths of request routing; complete on the state queue.
    void selectOutputAsync(const std::string& uid, bool rememberPreference, ControlRequestHandling::Completion completion);
    void loadSceneAsync(const std::string& name, ControlRequestHandling::Completion completion)
    {
        scenes_.loadSceneAsync(name, std::move(completion));
    }

    // The complete live status, fresh; gives newly listed applications a
    // display rank and saves when it does. State queue only.
    TolvanStatus status() { return buildFreshStatus(); }
    // The diagnostics document, encoded; empty when encoding fails.
    std::vector<std::uint8_t> buildDiagnostics() { return listings_.buildDiagnostics(); }

private:
    TolvanReply dispatch(const TolvanRequest& request);
    // The handler of the request's family: the one whose `on` takes it, so a
    // request without a handling does not build.
    template <class Request>
    TolvanReply route(const Request& request);

    // ---- The steps the families share (RequestSteps and the like)
    TolvanReply done(std::string message = {}) override;
    TolvanReply refusedWithStatus(std::string message) override;
    void applyChange(const std::function<void(TolvanConfig&)>& change) override;
    void save() override;
    void noteSaveFailure(const std::optional<std::string>& failure) override;
    void setReplyWait(std::function<void()> wait) override { inForce_ = std::move(wait); }
    TolvanStatus buildStatus() override { return buildFreshStatus(); }
    TolvanStatus buildFreshStatus();

    // ---- The per-application mutation's view of the runtime
    std::shared_ptr<const TolvanConfig> config() const override;
    std::string displayName(const std::string& bundleID) const override;
    bool isPlaying(const std::string& bundleID) const override;
    std::string routeFor(const std::string& bundleID) const override;
    AppMutation::BundleIDs outputEligible() const override;
    void setOutputEligible(const std::string& bundleID, bool eligible) override;
    std::vector<std::string> engagedBundleIDs() const override;
    AppMutation::BundleIDs standingControl() const override;
    void setCreationEligibility(const AppMutation::BundleIDs& ids) override;
    void updateApp(const AppAudioState& app) override;
    void updateAppLevel(const AppAudioState& app) override;
    void pushState(const std::string& bundleID) override;
    void persist() override;
    void persistContinuousControl() override;
    void refreshReads() override;

    // ---- The rest of the families' ports, answered by the runtime
    OutputGroupManager& outputGroups() override { return runtime_.outputGroups(); }
    AUCatalogue& auCatalogue() const override { return runtime_.auCatalogue(); }
    RecencyTracker& recency() const override { return runtime_.recency(); }
    RuntimeTapHost& taps() const override { return runtime_.taps(); }
    AudioProcessDiscovery& audioDiscovery() const override { return runtime_.audioDiscovery(); }
    platform::desktop::Workspace& workspace() const override { return runtime_.workspace(); }
    platform::dispatch::SerialQueue& stateQueue() const override { return runtime_.stateQueue(); }
    double now1970() const override { return runtime_.now1970(); }
    bool audioSystemReady() const override { return runtime_.audioSystemReady(); }
    const std::vector<MIDIMapping>& midiMappings() const override { return runtime_.midiMappings(); }
    void smartTick() override { runtime_.smartTick(); }
    void applySoftMasterNow() override { runtime_.applySoftMasterNow(); }
    RequestHost::BundleIDs audibleAppsNow() override { return runtime_.audibleAppsNow(); }
    void applyDevicePolicies() override { runtime_.applyDevicePolicies(); }
    void enforceBluetoothOutputOnly() override { runtime_.enforceBluetoothOutputOnly(); }
    std::optional<std::string> saveConfig(const TolvanConfig& config) override { return runtime_.saveConfig(config); }
    void refreshAudioSnapshotsIfNeeded(bool force) override { runtime_.refreshAudioSnapshotsIfNeeded(force); }
    void syncWorkerStates() override { runtime_.taps().syncStates(); }
    void syncAUSlots() override { runtime_.syncAUSlots(); }
    void clearPlaybackSuppression(const std::string& bundleID) override;
    void publishCreationEligibility() override;
    std::function<void()> silenceSoloedOut() override;
    void setMIDIMappings(std::vector<MIDIMapping> mappings) override;
    void handleConfirmedDefaultOutput(const std::string& uid) override { runtime_.handleConfirmedDefaultOutput(uid); }

    Host& runtime_;
    // The collaborators the families and the status use directly, taken
    // from the runtime once.
    EngagementEngine& engine_;
    HardwareSnapshotCache& hardware_;
    OutputSelection& outputs_;
    const std::function<bool()> restartDue_;
    // The first failed save of the request being handled.
    std::optional<std::string> saveFailure_;
    // What the request being handled waits for before its reply (see takeReplyWait).
    std::function<void()> inForce_;
    // While a batch is handled: an application's change is saved at its end
    // (see handleBatchLocked), and whether the request being handled owes it.
    bool savingAfterBatch_ = false;
    bool owesBatchSave_ = false;

    // The families' handlers, each holding its port (this dispatcher).
    SystemRequests system_;
    AppRequests apps_;
    SoloRequests solo_;
    DeviceRequests devices_;
    DeviceSettingsRequests deviceSettings_;
    GroupRequests groups_;
    SceneRequests scenes_;
    ConfigListRequests configLists_;
    MIDIMappingRequests midiMappings_;
    ListingRequests listings_;
    ImportRequest import_;
};

} // namespace tolvan
