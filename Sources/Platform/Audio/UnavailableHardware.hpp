#pragma once

// The backend when no audio host can be reached: every call fails with
// kAudioHardwareNotRunningError and every list is empty.

#include "Platform/Audio/AudioHardware.hpp"

namespace platform::audio {

class UnavailableHardware : public AudioHardware {
public:
    AudioCapabilities capabilities() const override { return {}; }
    std::optional<std::string> sampleRateRefusal(AudioObjectID, double) override { return std::nullopt; }
    std::optional<BluetoothEndpoint> bluetoothEndpoint(const std::string&) override { return std::nullopt; }
    bool hasProperty(AudioObjectID, const AudioObjectPropertyAddress&) override { return false; }
    OSStatus isPropertySettable(AudioObjectID, const AudioObjectPropertyAddress&, bool&) override { return kAudioHardwareNotRunningError; }
    OSStatus getProperty(AudioObjectID, const AudioObjectPropertyAddress&, const std::string*, PropertyValue&) override
    {
        return kAudioHardwareNotRunningError;
    }
    OSStatus setProperty(AudioObjectID, const AudioObjectPropertyAddress&, const PropertyValue&) override
    {
        return kAudioHardwareNotRunningError;
    }
    OSStatus addPropertyListener(AudioObjectID, const AudioObjectPropertyAddress&, DispatchQueue,
        const AudioObjectPropertyListenerBlock&) override
    {
        return kAudioHardwareNotRunningError;
    }
    OSStatus removePropertyListener(AudioObjectID, const AudioObjectPropertyAddress&, const DispatchQueue&,
        const AudioObjectPropertyListenerBlock&) override
    {
        return kAudioHardwareNotRunningError;
    }
    OSStatus createProcessTap(const CATapDescription&, AudioObjectID&) override { return kAudioHardwareNotRunningError; }
    OSStatus destroyProcessTap(AudioObjectID) override { return kAudioHardwareNotRunningError; }
    OSStatus createAggregateDevice(const AggregateDeviceDescription&, AudioObjectID&) override { return kAudioHardwareNotRunningError; }
    OSStatus destroyAggregateDevice(AudioObjectID) override { return kAudioHardwareNotRunningError; }
    OSStatus createIOProcIDWithBlock(AudioDeviceIOProcID&, AudioObjectID, DispatchQueue, AudioDeviceIOBlock) override
    {
        return kAudioHardwareNotRunningError;
    }
    OSStatus destroyIOProcID(AudioObjectID, AudioDeviceIOProcID) override { return kAudioHardwareNotRunningError; }
    OSStatus start(AudioObjectID, AudioDeviceIOProcID) override { return kAudioHardwareNotRunningError; }
    OSStatus stop(AudioObjectID, AudioDeviceIOProcID) override { return kAudioHardwareNotRunningError; }
    std::uint64_t currentHostTime() override;
    std::vector<RunningApplication> runningApplications() override { return {}; }
    std::optional<RunningApplication> frontmostApplication() override { return std::nullopt; }
    std::optional<std::vector<WindowInfo>> windowList() override { return std::nullopt; }
    std::int32_t responsiblePID(std::int32_t) override { return -1; }
    std::uint64_t addWorkspaceObserver(WorkspaceNotification, DispatchQueue, WorkspaceObserverBlock) override { return 0; }
    void removeWorkspaceObserver(std::uint64_t) override {}
};

} // namespace platform::audio
