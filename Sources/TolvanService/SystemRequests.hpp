#pragma once

// The handler of the requests that act on the whole mixer (the system row's
// chain and Magic Boost, global listening, the locks, Bypass All, the
// manual duck) and of the service's own ping, status, shutdown and the
// frontmost application's report. It keeps whether a client watches the
// meters, which asking for statuses says.

#include "TolvanService/MetricsWatch.hpp"
#include "TolvanService/RequestReplies.hpp"
#include "TolvanService/RequestSteps.hpp"

#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace platform::desktop {
class Workspace;
} // namespace platform::desktop

namespace platform::dispatch {
class SerialQueue;
} // namespace platform::dispatch

namespace tolvan {

class EngagementEngine;
class RuntimeTapHost;

class SystemRequests : private RequestReplies {
public:
    // What the whole mixer's requests use of the runtime (see RequestHost).
    class Host : public RequestSteps {
    public:
        using BundleIDs = std::set<std::string>;

        virtual platform::desktop::Workspace& workspace() const = 0;
        virtual platform::dispatch::SerialQueue& stateQueue() const = 0;
        virtual RuntimeTapHost& taps() const = 0;
        virtual bool audioSystemReady() const = 0;
        virtual void smartTick() = 0;
        virtual void applyDevicePolicies() = 0;
        virtual BundleIDs audibleAppsNow() = 0;
    };

    // `version`: the version the service was given; none when it was given
    // none (a ping then names the development build).
    SystemRequests(Host& host, std::optional<std::string> version, EngagementEngine& engine);

    using R = TolvanRequest;
    // The service itself.
    TolvanReply on(const R::Ping&);
    TolvanReply on(const R::Status&);
    TolvanReply on(const R::Shutdown&);
    TolvanReply on(const R::ReportFrontmost& r);
    // The whole mixer.
    TolvanReply on(const R::SetSystemChain& r);
    TolvanReply on(const R::SetSystemMagicBoost& r);
    TolvanReply on(const R::SetGlobalListening& r);
    TolvanReply on(const R::SetLocks& r);
    TolvanReply on(const R::StageMode& r);
    TolvanReply on(const R::SetManualDuck& r);

private:
    // The desktop application's report of the frontmost application's
    // process: taken only by a backend that wants it and only for a live
    // process of this user.
    TolvanReply reportFrontmost(std::int64_t pid);

    Host& host_;
    EngagementEngine& engine_;
    const std::optional<std::string> version_;
    // Whether a client asks for statuses, and so watches the meters.
    MetricsWatch metricsWatch_;
};

} // namespace tolvan
