#pragma once

// The handler of the requests that act on the audio devices themselves: the
// system's default output, input and alert-sound devices, the output level
// and mute (through the device, or the soft master for an output without
// hardware volume), any device's volume, mute and sample rate, and the
// device lists.

#include "TolvanService/RequestReplies.hpp"
#include "TolvanService/RequestSteps.hpp"
#include "TolvanService/RuntimeSnapshots.hpp"

#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tolvan {

class OutputSelection;
class EngagementEngine;
class HardwareSnapshotCache;
class TolvanDeviceManager;
struct TolvanStatus;

class DeviceRequests : private RequestReplies {
public:
    // What the device requests use of the runtime (see RequestHost).
    class Host : public RequestSteps {
    public:
        virtual double now1970() const = 0;
        virtual void applySoftMasterNow() = 0;
        virtual void handleConfirmedDefaultOutput(const std::string& uid) = 0;
        // The status of a reply, built after the handling's changes.
        virtual TolvanStatus buildStatus() = 0;
        // Remembers a save's failure for the reply's warning.
        virtual void noteSaveFailure(const std::optional<std::string>& failure) = 0;
    };

    DeviceRequests(Host& host, EngagementEngine& engine, TolvanDeviceManager& devices, HardwareSnapshotCache& hardware,
                   OutputSelection& outputs)
        : host_(host), engine_(engine), devices_(devices), hardware_(hardware), outputs_(outputs) {}

    using R = TolvanRequest;
    TolvanReply on(const R::SetOutputDevice& r);
    TolvanReply on(const R::SetOutputDeviceOrdered& r);
    TolvanReply on(const R::SetInputDevice& r);
    TolvanReply on(const R::SetSoundEffectsDevice& r);
    TolvanReply on(const R::SetOutputVolume& r);
    TolvanReply on(const R::SetOutputMuted& r);
    TolvanReply on(const R::SetDeviceVolume& r);
    TolvanReply on(const R::SetDeviceMuted& r);
    TolvanReply on(const R::SetDeviceSampleRate& r);
    TolvanReply on(const R::ListDevices&);
    TolvanReply on(const R::ListBluetooth&);

private:
    TolvanReply deviceResult(bool succeeded);
    // The reply of a volume or mute write to a device: an accepted write is
    // in the reply's status (the volume as the device now reads).
    TolvanReply deviceWritten(bool succeeded, std::uint32_t device, std::optional<bool> muted);
    // The synchronous output switch of a forwarded ordered selection.
    TolvanReply switchOutputNow(const std::string& uid);
    // The default output's level or mute: the device's own, else the soft master.
    TolvanReply setOutputLevel(std::optional<double> volume, std::optional<bool> muted);
    TolvanReply listDevices(bool bluetoothOnly);

    Host& host_;
    EngagementEngine& engine_;
    TolvanDeviceManager& devices_;
    HardwareSnapshotCache& hardware_;
    OutputSelection& outputs_;
};

} // namespace tolvan
