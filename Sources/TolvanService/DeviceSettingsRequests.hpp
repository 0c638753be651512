#pragma once

// The handler of the requests that change the stored per-device settings: a
// device's record, hiding and restoring a device, the preferred and display
// orders, the preferred microphones, a headset's Bluetooth memory and
// output-only mode.

#include "TolvanService/RequestReplies.hpp"
#include "TolvanService/RequestSteps.hpp"

#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include <string>
#include <vector>

namespace tolvan {

class OutputSelection;
class HardwareSnapshotCache;
class EngagementEngine;
class OutputGroupManager;
class TolvanDeviceManager;

class DeviceSettingsRequests : private RequestReplies {
public:
    // What the stored device settings' requests use of the runtime (see RequestHost).
    class Host : public RequestSteps {
    public:
        virtual OutputGroupManager& outputGroups() = 0;
        virtual bool audioSystemReady() const = 0;
        virtual void applyDevicePolicies() = 0;
        virtual void enforceBluetoothOutputOnly() = 0;
    };

    DeviceSettingsRequests(Host& host, EngagementEngine& engine,
                           TolvanDeviceManager& devices, HardwareSnapshotCache& hardware,
                           OutputSelection& outputs)
        : host_(host), engine_(engine), devices_(devices), hardware_(hardware), outputs_(outputs) {}

    using R = TolvanRequest;
    TolvanReply on(const R::SetDeviceSettings& r);
    TolvanReply on(const R::SetDeviceHidden& r);
    TolvanReply on(const R::SetPreferredOrder& r);
    TolvanReply on(const R::SetDeviceDisplayOrder& r);
    TolvanReply on(const R::SetPreferredMics& r);
    TolvanReply on(const R::SetBluetoothMemory& r);
    TolvanReply on(const R::SetOutputOnlyMode& r);

private:
    // Whether the device carries one of the system's routes now.
    bool carriesSystemRoute(const std::string& uid) const;

    Host& host_;
    EngagementEngine& engine_;
    TolvanDeviceManager& devices_;
    HardwareSnapshotCache& hardware_;
    OutputSelection& outputs_;
};

} // namespace tolvan
