#pragma once

// The handler of the saved rigs (scenes): saving the mixer with the system
// devices and output level of the moment, listing, renaming, re-iconing,
// deleting and loading them, and the recall that also brings the devices
// back.

#include "TolvanService/ControlRequestHandling.hpp"
#include "TolvanService/RequestReplies.hpp"
#include "TolvanService/RequestSteps.hpp"
#include "TolvanService/RuntimeSnapshots.hpp"

#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include <functional>
#include <string>

namespace tolvan {

class OutputSelection;
class HardwareSnapshotCache;
class EngagementEngine;
class OutputGroupManager;
class TolvanConfigStore;
class TolvanDeviceManager;
struct TolvanStatus;

class SceneRequests : private RequestReplies {
public:
    // What the scenes' requests use of the runtime (see RequestHost).
    class Host : public RequestSteps {
    public:
        virtual OutputGroupManager& outputGroups() = 0;
        virtual bool audioSystemReady() const = 0;
        virtual void smartTick() = 0;
        virtual void applyDevicePolicies() = 0;
        // The status of a reply, built after the handling's changes.
        virtual TolvanStatus buildStatus() = 0;
        // One whole request, as the dispatcher handles it (a recall's steps).
        virtual TolvanReply handleLocked(const TolvanRequest& request) = 0;
    };

    SceneRequests(Host& host, EngagementEngine& engine,
                  TolvanDeviceManager& devices, HardwareSnapshotCache& hardware,
                  TolvanConfigStore& store, OutputSelection& outputs)
        : host_(host), engine_(engine), devices_(devices), hardware_(hardware), store_(store), outputs_(outputs) {}

    using R = TolvanRequest;
    TolvanReply on(const R::SaveConfig& r);
    TolvanReply on(const R::LoadConfig& r);
    TolvanReply on(const R::ListConfigs&);
    TolvanReply on(const R::DeleteConfig& r);
    TolvanReply on(const R::RenameConfig& r);
    TolvanReply on(const R::SetConfigIcon& r);
    // Recalls a scene with its devices and output level; completes on the
    // state queue.
    void loadSceneAsync(const std::string& name, ControlRequestHandling::Completion completion);

private:
    Host& host_;
    EngagementEngine& engine_;
    TolvanDeviceManager& devices_;
    HardwareSnapshotCache& hardware_;
    TolvanConfigStore& store_;
    OutputSelection& outputs_;
};

} // namespace tolvan
