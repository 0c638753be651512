#pragma once

// The service's request dispatcher: one request in, one reply out, always on
// the runtime's state queue. It never throws: every path ends in one reply.

#include "TolvanService/AppMutation.hpp"
#include "TolvanService/ControlRequestHandling.hpp"

#include "TolvanCore/TolvanReply.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvan {

class TolvanRuntime;
struct TolvanRequest;

class RequestDispatcher : private AppMutation::Host {
public:
    // The answer to a request this service does not handle.
    static constexpr const char* unhandledMessage = "this request is not handled by the service";
    static constexpr const char* lockedLaneMessage = "that device is a locked lane for another app";

    RequestDispatcher(TolvanRuntime& runtime, std::string version);

    // State queue only.
    TolvanReply handleLocked(const TolvanRequest& request);
    // The asynchronous paths of request routing; complete on the state queue.
    void selectOutputAsync(const std::string& uid, bool rememberPreference, ControlRequestHandling::Completion completion);
    void loadSceneAsync(const std::string& name, ControlRequestHandling::Completion completion);

    // The complete live status, fresh; gives newly listed applications a
    // display rank and saves when it does. State queue only.
    TolvanStatus status() { return buildFreshStatus(); }

    // Reply shapes.
    TolvanReply done(std::string message = {});
    static TolvanReply acknowledgement(std::string message);
    static TolvanReply refused(std::string message);

private:
    // The requests that change one application's record; none for others.
    std::optional<TolvanReply> handleAppRequest(const TolvanRequest& request);

    // The per-application mutation's view of the runtime.
    TolvanConfig config() const override;
    std::string displayName(const std::string& bundleID) const override;
    bool isPlaying(const std::string& bundleID) const override;
    AppMutation::BundleIDs outputEligible() const override;
    void setOutputEligible(const std::string& bundleID, bool eligible) override;
    std::vector<std::string> engagedBundleIDs() const override;
    AppMutation::BundleIDs standingControl() const override;
    void setCreationEligibility(const AppMutation::BundleIDs& ids) override;
    void updateApp(const AppAudioState& app) override;
    void persist() override;
    void persistContinuousControl() override;
    TolvanStatus buildStatus() override { return buildFreshStatus(); }
    TolvanStatus buildFreshStatus();

    TolvanRuntime& runtime_;
    const std::string version_;
};

} // namespace tolvan
