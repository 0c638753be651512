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
    static std::unique_ptr<TapChain> make(ca::AudioHardware& hw, ca::ProcessID process, const std::string& bundleID,
        const std::string& deviceUID, float gain, std::string& error, const std::string& streamOf = "")
    {
        std::unique_ptr<TapChain> chain(new TapChain(hw, gain));
        TapChain* self = chain.get();
        ca::AudioHardware::ProcessingRequest request;
        request.application = bundleID;
        request.name = "Tolvan " + bundleID;
        request.processes = {process};
        request.streamOf = streamOf;
        request.device = deviceUID;
        request.beforeStart = [self](const ca::AudioHardware::ProcessingStream& stream) {
            self->tapBuffer = static_cast<std::uint32_t>(stream.tapBuffer);
        };
        request.cycle = [self](const ca::AudioTimeStamp& now, const ca::AudioBufferList& input, ca::AudioBufferList& output) {
            self->cycles.fetch_add(1);
            self->hostTimeValid.store((now.mFlags & ca::timeStampHostTimeValid) != 0);
            if (self->tapBuffer >= input.mNumberBuffers || output.mNumberBuffers == 0) return;
            const auto& in = input[self->tapBuffer];
            auto& out = output[0];
            if (in.mData == nullptr || out.mData == nullptr || in.mNumberChannels == 0) return;
            const std::size_t frames = in.mDataByteSize / sizeof(float) / in.mNumberChannels;
            const float g = self->gain.load();
            float peak = self->inputPeak.load();
            for (std::size_t i = 0; i < frames * in.mNumberChannels; ++i)
                peak = std::max(peak, std::fabs(static_cast<const float*>(in.mData)[i]));
            self->inputPeak.store(peak);
            for (std::size_t f = 0; f < frames; ++f)
                for (std::uint32_t c = 0; c < out.mNumberChannels; ++c)
                    static_cast<float*>(out.mData)[f * out.mNumberChannels + c]
                        = static_cast<const float*>(in.mData)[f * in.mNumberChannels + std::min(c, in.mNumberChannels - 1)] * g;
        };
        const auto made = hw.startProcessing(request);
        if (made.failure != ca::AudioHardware::Processing::Failure::none) {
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
    ca::DeviceID device = 0;
    std::atomic<std::uint32_t> tapBuffer{0};
    std::atomic<float> gain;
    std::atomic<std::uint64_t> cycles{0};
    std::atomic<bool> hostTimeValid{false};
    // The loudest sample the tap delivered since the test last cleared it.
    std::atomic<float> inputPeak{0.0f};

private:
    TapChain(ca::AudioHardware& hw, float g) : gain(g), hw_(hw) {}
    ca::AudioHardware& hw_;
};

} // namespace pipewire_test
