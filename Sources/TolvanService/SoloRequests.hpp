#pragma once

// The handler of the requests that act on more than one application record
// or on the mixer's application lists: the Solo set, removing and restoring
// an application, and the user's custom order of the rows.

#include "TolvanService/RequestReplies.hpp"
#include "TolvanService/RequestSteps.hpp"

#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvan {

class EngagementEngine;

class SoloRequests : private RequestReplies {
public:
    // What Solo and the application lists use of the runtime (see RequestHost).
    class Host : public RequestSteps {
    public:
        virtual bool audioSystemReady() const = 0;
        // The fallback name of an application without a record.
        virtual std::string displayName(const std::string& bundleID) const = 0;
        virtual void smartTick() = 0;
        virtual std::optional<std::string> saveConfig(const TolvanConfig& config) = 0;
        virtual void refreshAudioSnapshotsIfNeeded(bool force) = 0;
        virtual void syncWorkerStates() = 0;
        virtual void setOutputEligible(const std::string& bundleID, bool eligible) = 0;
        virtual void clearPlaybackSuppression(const std::string& bundleID) = 0;
        virtual void publishCreationEligibility() = 0;
        // What a Solo's reply waits for (RuntimeEligibility::silenceSoloedOut).
        virtual std::function<void()> silenceSoloedOut() = 0;
        // What the reply of the request being handled waits for
        // (RequestDispatcher::takeReplyWait).
        virtual void setReplyWait(std::function<void()> wait) = 0;
    };

    SoloRequests(Host& host, EngagementEngine& engine) : host_(host), engine_(engine) {}

    using R = TolvanRequest;
    TolvanReply on(const R::SetSoloApps& r);
    TolvanReply on(const R::SetAppSolo& r);
    TolvanReply on(const R::SetAppVisible& r);
    TolvanReply on(const R::SetAppDisplayOrder& r);

private:
    TolvanReply setSoloApps(const std::vector<std::string>& bundleIDs);

    Host& host_;
    EngagementEngine& engine_;
};

} // namespace tolvan
