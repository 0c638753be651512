#pragma once

// The service's request dispatcher: one request in, one reply out, always on
// the runtime's state queue. It never throws: every path ends in one reply.
// Each group of requests is handled in its own source file; this class holds
// the reply shapes and the steps they share.

#include "TolvanService/AppMutation.hpp"
#include "TolvanService/ControlRequestHandling.hpp"

#include "TolvanCore/TolvanReply.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvan {

class TolvanRuntime;
struct TolvanRequest;

class RequestDispatcher : private AppMutation::Host {
public:
    static constexpr const char* lockedLaneMessage = "that device is a locked lane for another app";
    // Prefix of the answer to a change that is in force but could not be
    // written; the save is retried.
    static constexpr const char* unsavedMessage = "the change is in force but could not be saved: ";

    // `version`: the version the service was given; none when it was given
    // none. A ping then names the development build and the diagnostics say
    // the version is unknown.
    RequestDispatcher(TolvanRuntime& runtime, std::optional<std::string> version);
    ~RequestDispatcher() override;
    RequestDispatcher(const RequestDispatcher&) = delete;
    RequestDispatcher& operator=(const RequestDispatcher&) = delete;

    // State queue only.
    TolvanReply handleLocked(const TolvanRequest& request);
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

    // One handling per group of requests, each in its own source file;
    // none when the request belongs to another group.
    std::optional<TolvanReply> handleServiceRequest(const TolvanRequest& request);
    std::optional<TolvanReply> handleAppRequest(const TolvanRequest& request);
    std::optional<TolvanReply> handleSoloRequest(const TolvanRequest& request);
    std::optional<TolvanReply> handleDeviceRequest(const TolvanRequest& request);
    std::optional<TolvanReply> handleDeviceSettingsRequest(const TolvanRequest& request);
    std::optional<TolvanReply> handleSystemRequest(const TolvanRequest& request);
    std::optional<TolvanReply> handleGroupRequest(const TolvanRequest& request);
    std::optional<TolvanReply> handleSceneRequest(const TolvanRequest& request);
    std::optional<TolvanReply> handleListEditRequest(const TolvanRequest& request);
    std::optional<TolvanReply> handleMIDIRequest(const TolvanRequest& request);
    std::optional<TolvanReply> handleListingRequest(const TolvanRequest& request);
    std::optional<TolvanReply> handleImportRequest(const TolvanRequest& request);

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
    TolvanConfig config() const override;
    std::string displayName(const std::string& bundleID) const override;
    bool isPlaying(const std::string& bundleID) const override;
    std::string routeFor(const std::string& bundleID) const override;
    AppMutation::BundleIDs outputEligible() const override;
    void setOutputEligible(const std::string& bundleID, bool eligible) override;
    std::vector<std::string> engagedBundleIDs() const override;
    AppMutation::BundleIDs standingControl() const override;
    void setCreationEligibility(const AppMutation::BundleIDs& ids) override;
    void updateApp(const AppAudioState& app) override;
    void persist() override { save(); }
    void persistContinuousControl() override;
    TolvanStatus buildStatus() override { return buildFreshStatus(); }
    TolvanStatus buildFreshStatus();

    TolvanRuntime& runtime_;
    const std::optional<std::string> version_;
    // The first failed save of the request being handled.
    std::optional<std::string> saveFailure_;
};

} // namespace tolvan
