#pragma once

// The service's request dispatcher: one request in, one reply out, always on
// the runtime's state queue. It never throws: every path ends in one reply.
// Each group of requests is handled in its own source file; this class holds
// the reply shapes and the steps they share.

#include "TolvanService/AppMutation.hpp"
#include "TolvanService/ControlRequestHandling.hpp"
#include "TolvanService/MetricsWatch.hpp"
#include "TolvanService/RequestHost.hpp"

#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvan {

class RequestDispatcher : private AppMutation::Host {
public:
    static constexpr const char* lockedLaneMessage = "that device is a locked lane for another app";
    // Prefix of the answer to a change that is in force but could not be
    // written; the save is retried.
    static constexpr const char* unsavedMessage = "the change is in force but could not be saved: ";

    // `version`: the version the service was given; none when it was given
    // none. A ping then names the development build and the diagnostics say
    // the version is unknown. `restartDue`, asked at each status: whether
    // the service's programs were replaced since it started; unset: never.
    // What requests may touch of the runtime.
    using Host = RequestHost;

    RequestDispatcher(Host& host, std::optional<std::string> version, std::function<bool()> restartDue = {});
    ~RequestDispatcher() override;
    RequestDispatcher(const RequestDispatcher&) = delete;
    RequestDispatcher& operator=(const RequestDispatcher&) = delete;

    // State queue only.
    TolvanReply handleLocked(const TolvanRequest& request);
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
    void loadSceneAsync(const std::string& name, ControlRequestHandling::Completion completion);

    // The complete live status, fresh; gives newly listed applications a
    // display rank and saves when it does. State queue only.
    TolvanStatus status() { return buildFreshStatus(); }
    // The diagnostics document, encoded; empty when encoding fails.
    std::vector<std::uint8_t> buildDiagnostics();

    // Reply shapes.
    TolvanReply done(std::string message = {});
    TolvanReply refusedWithStatus(std::string message);
    TolvanReply deviceResult(bool succeeded);
    // The reply of a volume or mute write to a device: an accepted write is
    // in the reply's status (the volume as the device now reads).
    TolvanReply deviceWritten(bool succeeded, std::uint32_t device, std::optional<bool> muted);
    static TolvanReply acknowledgement(std::string message);
    static TolvanReply refused(std::string message);
    // A list reply: the encoded JSON value as the payload.
    static TolvanReply list(const nlohmann::json& value);

private:
    TolvanReply dispatch(const TolvanRequest& request);

    // One handling per request case, each group in its own source file. The
    // dispatcher visits the request, so a case without a handling here does
    // not build.
    using R = TolvanRequest;

    // The service itself (SystemRequests.cpp).
    TolvanReply on(const R::Ping&);
    TolvanReply on(const R::Status&);
    TolvanReply on(const R::Shutdown&);
    TolvanReply on(const R::ReportFrontmost& r);
    // The whole mixer (SystemRequests.cpp).
    TolvanReply on(const R::SetSystemChain& r);
    TolvanReply on(const R::SetSystemMagicBoost& r);
    TolvanReply on(const R::SetGlobalListening& r);
    TolvanReply on(const R::SetLocks& r);
    TolvanReply on(const R::StageMode& r);
    TolvanReply on(const R::SetManualDuck& r);
    // One application's record (AppRequests.cpp).
    TolvanReply on(const R::EngageApp& r);
    TolvanReply on(const R::DisengageApp& r);
    TolvanReply on(const R::UnlockDirect& r);
    TolvanReply on(const R::RelockDirect& r);
    TolvanReply on(const R::SetAppVolume& r);
    TolvanReply on(const R::SetAppMuted& r);
    TolvanReply on(const R::SetAppSteadyVolume& r);
    TolvanReply on(const R::SetAppBoost& r);
    TolvanReply on(const R::SetAppRedirect& r);
    TolvanReply on(const R::SetAppChain& r);
    TolvanReply on(const R::SetTimedMute& r);
    TolvanReply on(const R::CancelTimedMute& r);
    TolvanReply on(const R::BypassAppEffects& r);
    TolvanReply on(const R::ResetApp& r);
    TolvanReply on(const R::SetFavorite& r);
    TolvanReply on(const R::SetPinnedEffects& r);
    // Solo and the application lists (SoloRequests.cpp).
    TolvanReply on(const R::SetSoloApps& r);
    TolvanReply on(const R::SetAppSolo& r);
    TolvanReply on(const R::SetAppVisible& r);
    TolvanReply on(const R::SetAppDisplayOrder& r);
    // The devices (DeviceRequests.cpp).
    TolvanReply on(const R::SetOutputDevice& r);
    TolvanReply on(const R::SetOutputDeviceOrdered& r);
    TolvanReply on(const R::SetInputDevice& r);
    TolvanReply on(const R::SetSoundEffectsDevice& r);
    TolvanReply on(const R::SetOutputVolume& r);
    TolvanReply on(const R::SetOutputMuted& r);
    TolvanReply on(const R::SetDeviceVolume& r);
    TolvanReply on(const R::SetDeviceMuted& r);
    TolvanReply on(const R::SetDeviceSampleRate& r);
    TolvanReply on(const R::ListDevices&);
    TolvanReply on(const R::ListBluetooth&);
    // The stored per-device settings (DeviceSettingsRequests.cpp).
    TolvanReply on(const R::SetDeviceSettings& r);
    TolvanReply on(const R::SetDeviceHidden& r);
    TolvanReply on(const R::SetPreferredOrder& r);
    TolvanReply on(const R::SetDeviceDisplayOrder& r);
    TolvanReply on(const R::SetPreferredMics& r);
    TolvanReply on(const R::SetBluetoothMemory& r);
    TolvanReply on(const R::SetOutputOnlyMode& r);
    // Output groups (GroupRequests.cpp).
    TolvanReply on(const R::SaveGroup& r);
    TolvanReply on(const R::DeleteGroup& r);
    // Scenes (SceneRequests.cpp).
    TolvanReply on(const R::SaveConfig& r);
    TolvanReply on(const R::LoadConfig& r);
    TolvanReply on(const R::ListConfigs&);
    TolvanReply on(const R::DeleteConfig& r);
    TolvanReply on(const R::RenameConfig& r);
    TolvanReply on(const R::SetConfigIcon& r);
    // The configuration's own lists (ConfigListRequests.cpp).
    TolvanReply on(const R::SaveEQPreset& r);
    TolvanReply on(const R::DeleteEQPreset& r);
    TolvanReply on(const R::ListEQPresets&);
    TolvanReply on(const R::SetLane& r);
    TolvanReply on(const R::RemoveLane& r);
    TolvanReply on(const R::SetDuckRule& r);
    TolvanReply on(const R::RemoveDuckRule& r);
    TolvanReply on(const R::SetFocusLink& r);
    TolvanReply on(const R::RemoveFocusLink& r);
    TolvanReply on(const R::SetSmartSettings& r);
    // MIDI mappings (MIDIMappingRequests.cpp).
    TolvanReply on(const R::SetMIDIMapping& r);
    TolvanReply on(const R::RemoveMIDIMapping& r);
    TolvanReply on(const R::ListMIDIMappings&);
    // Lists only the service can make (ListingRequests.cpp).
    TolvanReply on(const R::ListInstalledApps&);
    TolvanReply on(const R::ListRunningAudioApps&);
    TolvanReply on(const R::ScanAudioUnits&);
    TolvanReply on(const R::ListAudioUnits&);
    TolvanReply on(const R::Diagnostics&);
    // A whole imported configuration (ImportRequest.cpp).
    TolvanReply on(const R::ImportConfiguration& r);

    // Steps some handlings share.
    // One application's record through the common mutation.
    TolvanReply mutate(const std::string& bundleID, const std::function<void(AppAudioState&)>& body);
    // The default output's level or mute: the device's own, else the soft master.
    TolvanReply setOutputLevel(std::optional<double> volume, std::optional<bool> muted);
    TolvanReply listDevices(bool bluetoothOnly);
    // Whether the device carries one of the system's routes now.
    bool carriesSystemRoute(const std::string& uid) const;
    // One edit of the configuration, saved at once.
    void edit(const std::function<void(TolvanConfig&)>& change);
    // Writes the MIDI mappings, then puts them in force.
    TolvanReply replaceMIDIMappings(std::vector<MIDIMapping> mappings, const char* failure);

    // The desktop application's report of the frontmost application's
    // process: taken only by a backend that wants it and only for a live
    // process of this user.
    TolvanReply reportFrontmost(std::int64_t pid);
    // The synchronous output switch of a forwarded ordered selection.
    TolvanReply switchOutputNow(const std::string& uid);
    TolvanReply setSoloApps(const std::vector<std::string>& bundleIDs);
    // Copies the engine's configuration, changes the copy and applies it.
    void applyChange(const std::function<void(TolvanConfig&)>& change);
    // Saves at once; a failure is remembered for the reply.
    void save();
    // Remembers a save's failure for the reply's warning.
    void noteSaveFailure(const std::optional<std::string>& failure);

    // The per-application mutation's view of the runtime.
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
    TolvanStatus buildStatus() override { return buildFreshStatus(); }
    TolvanStatus buildFreshStatus();

    Host& runtime_;
    const std::optional<std::string> version_;
    const std::function<bool()> restartDue_;
    // The first failed save of the request being handled.
    std::optional<std::string> saveFailure_;
    // What the request being handled waits for before its reply (see takeReplyWait).
    std::function<void()> inForce_;
    // While a batch is handled: an application's change is saved at its end
    // (see handleBatchLocked), and whether the request being handled owes it.
    bool savingAfterBatch_ = false;
    bool owesBatchSave_ = false;
    // Whether a client asks for statuses, and so watches the meters.
    MetricsWatch metricsWatch_;
};

} // namespace tolvan
