#pragma once

// The handler of the per-application requests: each changes one
// application's record through the common mutation (AppMutation), whose
// host its port extends.

#include "TolvanService/AppMutation.hpp"
#include "TolvanService/RequestReplies.hpp"
#include "TolvanService/RequestSteps.hpp"

#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include <functional>
#include <string>

namespace tolvan {

class EngagementEngine;
struct AppAudioState;

class AppRequests : private RequestReplies {
public:
    static constexpr const char* lockedLaneMessage = "that device is a locked lane for another app";

    // What one application's requests use of the runtime (see RequestHost):
    // the mutation's host and a little more.
    class Host : public AppMutation::Host, public RequestSteps {
    public:
        virtual double now1970() const = 0;
    };

    AppRequests(Host& host, EngagementEngine& engine) : host_(host), engine_(engine) {}

    using R = TolvanRequest;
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

private:
    // One application's record through the common mutation.
    TolvanReply mutate(const std::string& bundleID, const std::function<void(AppAudioState&)>& body);

    Host& host_;
    EngagementEngine& engine_;
};

} // namespace tolvan
