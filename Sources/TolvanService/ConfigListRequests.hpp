#pragma once

// The handler of the requests that edit the configuration's own lists and
// records: custom equaliser presets, workspace lanes, Auto-Duck rules,
// focus links and the smart-feature settings.

#include "TolvanService/RequestReplies.hpp"
#include "TolvanService/RequestSteps.hpp"

#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include <functional>

namespace tolvan {

class EngagementEngine;
class TolvanDeviceManager;

class ConfigListRequests : private RequestReplies {
public:
    // What the configuration's lists' requests use of the runtime (see RequestHost).
    class Host : public RequestSteps {
    public:
        virtual bool audioSystemReady() const = 0;
        virtual void smartTick() = 0;
        virtual void refreshAudioSnapshotsIfNeeded(bool force) = 0;
    };

    ConfigListRequests(Host& host, EngagementEngine& engine, TolvanDeviceManager& devices)
        : host_(host), engine_(engine), devices_(devices) {}

    using R = TolvanRequest;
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

private:
    // One edit of the configuration, saved at once.
    void edit(const std::function<void(TolvanConfig&)>& change);

    Host& host_;
    EngagementEngine& engine_;
    TolvanDeviceManager& devices_;
};

} // namespace tolvan
