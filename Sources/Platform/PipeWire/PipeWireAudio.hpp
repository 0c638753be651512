#pragma once

// The audio interface answered by the PipeWire graph (see PipeWireBackend
// for what each of its objects is in the graph): the devices and the
// application streams, read from the mirror of the graph, and processing an
// application's streams into a device (PipeWireProcessing). It hands out the
// backend's holds as its StreamHolding.

#include "Platform/Audio/AudioHardware.hpp"
#include "Platform/Audio/StreamHolding.hpp"
#include "Platform/PipeWire/PipeWireProcessing.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::pipewire {

class GraphConnection;

class PipeWireAudio final : public audio::AudioHardware {
public:
    PipeWireAudio(std::shared_ptr<GraphConnection> connection, std::shared_ptr<audio::StreamHolding> holds);
    PipeWireAudio(const PipeWireAudio&) = delete;
    PipeWireAudio& operator=(const PipeWireAudio&) = delete;

    // Whether the daemon is connected. One that goes away is connected to
    // again by the backend itself once one answers (tried after pauses
    // doubling from a quarter second up to a second): the
    // listeners hear every device and process go, and come back, and this
    // process's processing, output groups' sinks and hold sinks go with the
    // daemon (an output group is made anew by making it again).
    bool reachable() override;
    // The graph keeps no alert-sound device (the keeper routes the event
    // sounds while it runs), its taps carry the streams at their own level,
    // and its nodes name their Bluetooth address and codec.
    audio::AudioCapabilities capabilities() const override;
    // From the rates the device node offers and a rate PipeWire's settings
    // force on every device.
    std::optional<std::string> sampleRateRefusal(audio::DeviceID device, double rate) override;
    // From the device node and its device.
    std::optional<audio::BluetoothEndpoint> bluetoothEndpoint(const std::string& uid) override;
    // The devices and the application streams, read from the mirror of
    // the graph (see the class comment for what each is in the graph).
    std::optional<std::vector<audio::DeviceID>> devices() override;
    std::optional<std::string> deviceUID(audio::DeviceID device) override;
    std::optional<std::string> deviceName(audio::DeviceID device) override;
    std::optional<DeviceTransport> deviceTransport(audio::DeviceID device) override;
    std::optional<std::int64_t> deviceChannels(audio::DeviceID device, Direction direction) override;
    std::optional<std::vector<std::int64_t>> deviceStreamChannels(audio::DeviceID device, Direction direction) override;
    std::optional<double> deviceSampleRate(audio::DeviceID device) override;
    // Only the keeper forces a rate, and only one the device runs at.
    bool setDeviceSampleRate(audio::DeviceID device, double rate) override;
    std::optional<bool> deviceAlive(audio::DeviceID device) override;
    std::optional<std::vector<audio::DeviceID>> relatedDevices(audio::DeviceID device) override;
    // A device node's volume and mute are its sound card route's where it
    // has one, else its own Props; output groups and private devices have
    // neither.
    bool hasVolume(audio::DeviceID device) override;
    std::optional<double> deviceVolume(audio::DeviceID device) override;
    bool setDeviceVolume(audio::DeviceID device, float volume) override;
    std::optional<bool> deviceMuted(audio::DeviceID device) override;
    bool setDeviceMuted(audio::DeviceID device, bool muted) override;
    std::optional<audio::DeviceID> defaultDevice(Direction direction) override;
    bool setDefaultDevice(audio::DeviceID device, Direction direction) override;
    std::optional<audio::DeviceID> alertDevice() override;
    bool setAlertDevice(audio::DeviceID device) override;
    std::optional<bool> alertSounding() override;
    std::optional<audio::DeviceID> deviceWithUID(const std::string& uid) override;
    std::optional<std::vector<audio::ProcessID>> processes() override;
    std::optional<std::int32_t> processPID(audio::ProcessID process) override;
    std::optional<std::string> processBundleID(audio::ProcessID process) override;
    std::optional<std::vector<audio::DeviceID>> processOutputDevices(audio::ProcessID process) override;
    std::optional<bool> processPlaying(audio::ProcessID process) override;
    std::optional<bool> processRecording(audio::ProcessID process) override;
    std::optional<bool> processFollowsDefaultOutput(audio::ProcessID process) override;
    std::optional<bool> processOutputMovedAway(audio::ProcessID process) override;
    std::optional<bool> processOutputSentElsewhere(audio::ProcessID process) override;
    std::optional<OutputMoves> processOutputMoves() override;
    void rereadOutputMoves() override;
    std::uint64_t observe(Change what, audio::ObjectID object, audio::DispatchQueue queue,
        std::function<void()> changed) override;
    void stopObserving(std::uint64_t token) override;
    // A private tap of the processes, held on a silent node of ours while
    // it runs, read by a filter node of ours that plays into the device:
    // one graph cycle runs tap, caller's cycle and device. The cycle length
    // is the graph's quantum, never one asked for (see PipeWireProcessing).
    Processing startProcessing(const ProcessingRequest& request) override;
    void stopProcessing(std::uint64_t id) override;
    // A sink of ours that everyone sees and that plays to each member.
    MadeDevice makeCombinedOutput(const CombinedOutput& output) override;
    std::int32_t removeCombinedOutput(audio::DeviceID device) override;
    // The graph asks no permission to record: any connected client may.
    bool captureAllowed() override;
    void askCapturePermission(double seconds) override;

    std::uint64_t currentHostTime() override;

    // The holds are this process's when it keeps them
    // (PipeWireOptions::holdsTappedStreams).
    audio::StreamHolding* streamHolding() override { return holds_.get(); }
    void workAs(const std::string& name, const WorkerScope& scope) override;

    // How many of the graph's objects this process holds a copy of (see
    // GraphMirror::objectCount), once what the daemon said before this call
    // is read and judged.
    std::size_t mirroredObjects();
    // How many of their properties it holds, read so.
    std::size_t mirroredProperties();

private:
    std::shared_ptr<GraphConnection> connection_;
    std::shared_ptr<audio::StreamHolding> holds_;
    PipeWireProcessing processing_;
};

} // namespace platform::pipewire
