#pragma once

// The handler of the output-group requests: the group's aggregate device is
// changed first and its record second, and a record that cannot be saved
// undoes the device change, so the configuration and the devices never
// disagree silently.

#include "TolvanService/RequestReplies.hpp"
#include "TolvanService/RequestSteps.hpp"

#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include <optional>
#include <string>

namespace tolvan {

class EngagementEngine;
class OutputGroupManager;

class GroupRequests : private RequestReplies {
public:
    // What the output groups' requests use of the runtime (see RequestHost).
    class Host : public RequestSteps {
    public:
        virtual OutputGroupManager& outputGroups() = 0;
        virtual std::optional<std::string> saveConfig(const TolvanConfig& config) = 0;
    };

    GroupRequests(Host& host, EngagementEngine& engine) : host_(host), engine_(engine) {}

    using R = TolvanRequest;
    TolvanReply on(const R::SaveGroup& r);
    TolvanReply on(const R::DeleteGroup& r);

private:
    Host& host_;
    EngagementEngine& engine_;
};

} // namespace tolvan
