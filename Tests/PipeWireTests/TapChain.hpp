#pragma once

// An application's processes processed into a device, with a cycle that
// applies a gain: what a tap worker asks of the audio interface.

#include "PipeWireGraph.hpp"

#include <atomic>
#include <cmath>

namespace pipewire_test {

class TapChain {
public:
    // Nothing (with the failing step in `error`) when a step is refused.
    // `streamOf`: the device whose stream the tap takes; empty: a stereo
    // mixdown of the processes' streams.
    static std::unique_ptr<TapChain> make(audio::AudioHardware& hw, audio::ProcessID process, const std::string& bundleID,
        const std::string& deviceUID, float gain, std::string& error, const std::string& streamOf = "")
    {
        std::unique_ptr<TapChain> chain(new TapChain(hw, gain));
        TapChain* self = chain.get();
        audio::AudioHardware::ProcessingRequest request;
        request.application = bundleID;
        request.name = "Tolvan " + bundleID;
        request.processes = {process};
        request.streamOf = streamOf;
        request.device = deviceUID;
        request.cycle = [self](const audio::AudioCycle& cycle) {
            self->cycles.fetch_add(1);
            self->hostTimeGiven.store(cycle.hostTime != 0);
            if (cycle.input.empty()) return;
            const float g = self->gain.load();
            float peak = self->inputPeak.load();
            for (const float* channel : cycle.input)
                for (std::uint32_t f = 0; f < cycle.frames; ++f) peak = std::max(peak, std::fabs(channel[f]));
            self->inputPeak.store(peak);
            for (std::size_t c = 0; c < cycle.output.size(); ++c) {
                const float* from = cycle.input[std::min(c, cycle.input.size() - 1)];
                for (std::uint32_t f = 0; f < cycle.frames; ++f) cycle.output[c][f] = from[f] * g;
            }
        };
        const auto made = hw.startProcessing(request);
        if (made.failure != audio::AudioHardware::Processing::Failure::none) {
            error = "step " + std::to_string(static_cast<int>(made.failure)) + ", code " + std::to_string(made.code);
            return nullptr;
        }
        chain->processing = made.id;
        chain->device = made.deviceNumber;
        return chain;
    }
    ~TapChain()
    {
        if (processing != 0) hw_.stopProcessing(processing);
    }
    TapChain(const TapChain&) = delete;
    TapChain& operator=(const TapChain&) = delete;

    std::uint64_t processing = 0;
    // The private device the chain plays through.
    audio::DeviceID device = 0;
    std::atomic<float> gain;
    std::atomic<std::uint64_t> cycles{0};
    std::atomic<bool> hostTimeGiven{false};
    // The loudest sample the tap delivered since the test last cleared it.
    std::atomic<float> inputPeak{0.0f};

private:
    TapChain(audio::AudioHardware& hw, float g) : gain(g), hw_(hw) {}
    audio::AudioHardware& hw_;
};

} // namespace pipewire_test
