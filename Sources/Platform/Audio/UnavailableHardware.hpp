#pragma once

// The backend when no audio system can be reached: nothing answers, every
// list is empty, every write and every request is refused, and nothing is
// observed.

#include "Platform/Audio/AudioHardware.hpp"

namespace platform::audio {

class UnavailableHardware : public AudioHardware {
public:
    // The reason it gives for what it refuses, four characters as the
    // service shows a backend's reason: the audio system is not running.
    static constexpr std::int32_t notRunning = ('s' << 24) | ('t' << 16) | ('o' << 8) | 'p';

    AudioCapabilities capabilities() const override { return {}; }
    std::optional<std::string> sampleRateRefusal(DeviceID, double) override { return std::nullopt; }
    std::optional<BluetoothEndpoint> bluetoothEndpoint(const std::string&) override { return std::nullopt; }

    std::optional<std::vector<DeviceID>> devices() override { return std::nullopt; }
    std::optional<std::string> deviceUID(DeviceID) override { return std::nullopt; }
    std::optional<std::string> deviceName(DeviceID) override { return std::nullopt; }
    std::optional<DeviceTransport> deviceTransport(DeviceID) override { return std::nullopt; }
    std::optional<std::int64_t> deviceChannels(DeviceID, Direction) override { return std::nullopt; }
    std::optional<double> deviceSampleRate(DeviceID) override { return std::nullopt; }
    bool setDeviceSampleRate(DeviceID, double) override { return false; }
    std::optional<bool> deviceAlive(DeviceID) override { return std::nullopt; }
    std::optional<std::vector<DeviceID>> relatedDevices(DeviceID) override { return std::nullopt; }
    bool hasVolume(DeviceID) override { return false; }
    std::optional<double> deviceVolume(DeviceID) override { return std::nullopt; }
    bool setDeviceVolume(DeviceID, float) override { return false; }
    std::optional<bool> deviceMuted(DeviceID) override { return std::nullopt; }
    bool setDeviceMuted(DeviceID, bool) override { return false; }
    std::optional<DeviceID> defaultDevice(Direction) override { return std::nullopt; }
    bool setDefaultDevice(DeviceID, Direction) override { return false; }
    std::optional<DeviceID> alertDevice() override { return std::nullopt; }
    bool setAlertDevice(DeviceID) override { return false; }
    std::optional<bool> alertSounding() override { return std::nullopt; }
    std::optional<DeviceID> deviceWithUID(const std::string&) override { return std::nullopt; }

    std::optional<std::vector<ProcessID>> processes() override { return std::nullopt; }
    std::optional<std::int32_t> processPID(ProcessID) override { return std::nullopt; }
    std::optional<std::string> processBundleID(ProcessID) override { return std::nullopt; }
    std::optional<std::vector<DeviceID>> processOutputDevices(ProcessID) override { return std::nullopt; }
    std::optional<bool> processPlaying(ProcessID) override { return std::nullopt; }
    std::optional<bool> processRecording(ProcessID) override { return std::nullopt; }
    std::optional<bool> processFollowsDefaultOutput(ProcessID) override { return std::nullopt; }
    std::optional<bool> processOutputMovedAway(ProcessID) override { return std::nullopt; }
    std::optional<bool> processOutputSentElsewhere(ProcessID) override { return std::nullopt; }
    std::optional<std::vector<std::int64_t>> deviceStreamChannels(DeviceID, Direction) override { return std::nullopt; }

    // No tap can be made, not even the stereo mixdown a refused device
    // stream falls back to.
    Processing startProcessing(const ProcessingRequest&) override
    {
        Processing refused;
        refused.failure = Processing::Failure::tap;
        refused.code = notRunning;
        refused.mixdown = true;
        return refused;
    }
    void stopProcessing(std::uint64_t) override {}
    MadeDevice makeCombinedOutput(const CombinedOutput&) override { return {0, notRunning}; }
    std::int32_t removeCombinedOutput(DeviceID) override { return notRunning; }
    bool captureAllowed() override { return false; }
    void askCapturePermission(double) override {}
    std::uint64_t observe(Change, ObjectID, DispatchQueue, std::function<void()>) override { return 0; }
    void stopObserving(std::uint64_t) override {}

    std::uint64_t currentHostTime() override;
};

} // namespace platform::audio
