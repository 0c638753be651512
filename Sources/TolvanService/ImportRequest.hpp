#pragma once

// The handler of a whole imported configuration with its auto-direct list.
// The list is written first and the configuration second; when either
// write fails, the previous configuration and list are put back in force
// (and the list on disk), so a failed import leaves the mixer as it was.

#include "TolvanService/RequestSteps.hpp"

#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include <optional>
#include <string>

namespace tolvan {

class EngagementEngine;
class TolvanConfigStore;

class ImportRequest {
public:
    // What the import uses of the runtime (see RequestHost).
    class Host : public RequestSteps {
    public:
        virtual std::optional<std::string> saveConfig(const TolvanConfig& config) = 0;
        virtual void applyDevicePolicies() = 0;
        virtual void syncAUSlots() = 0;
    };

    ImportRequest(Host& host, EngagementEngine& engine, TolvanConfigStore& store)
        : host_(host), engine_(engine), store_(store) {}

    using R = TolvanRequest;
    TolvanReply on(const R::ImportConfiguration& r);

private:
    Host& host_;
    EngagementEngine& engine_;
    TolvanConfigStore& store_;
};

} // namespace tolvan
