#pragma once

// Processing an application's streams into a device on the PipeWire graph,
// and output groups, for the audio interface (PipeWireAudio): a private tap
// of the processes, held on a silent node of ours while it runs, read by a
// filter node of ours that plays into the device, so that one graph cycle
// runs tap, caller's cycle and device; an output group is a sink of ours
// that everyone sees and that plays to each member. What it made lives in
// the shared connection (its taps, devices and filters), which reconciles
// them with the graph; it keeps what each processing it started is made of.

#include "Platform/Audio/AudioHardware.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace platform::pipewire {

class GraphConnection;

class PipeWireProcessing {
public:
    explicit PipeWireProcessing(std::shared_ptr<GraphConnection> connection);

    // See AudioHardware::startProcessing: the cycle length is the graph's
    // quantum, never one asked for.
    audio::AudioHardware::Processing startProcessing(const audio::AudioHardware::ProcessingRequest& request);
    void stopProcessing(std::uint64_t id);
    audio::AudioHardware::MadeDevice makeCombinedOutput(const audio::AudioHardware::CombinedOutput& output);
    std::int32_t removeCombinedOutput(audio::DeviceID device);

private:
    // What startProcessing made, by the number it answered.
    struct MadeProcessing {
        audio::ObjectID tap = 0;
        audio::DeviceID device = 0;
        std::uint64_t cycle = 0;
    };
    std::shared_ptr<GraphConnection> connection_;
    std::mutex processingsLock_;
    std::map<std::uint64_t, MadeProcessing> processings_;
    std::uint64_t nextProcessing_ = 1;
};

} // namespace platform::pipewire
