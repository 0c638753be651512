#pragma once

// A tap of one process played through a private aggregate on a device, with
// an IOProc that applies a gain: what a tap worker builds, reduced to the
// hardware calls.

#include "PipeWireGraph.hpp"

#include "Platform/Audio/CATapDescription.hpp"

#include <atomic>
#include <cmath>

namespace pipewire_test {

class TapChain {
public:
    // A muted-when-tapped mixdown of `process`, as a tap worker makes it.
    static ca::CATapDescription mutedMixdown(std::vector<ca::AudioObjectID> processes, const std::string& bundleID,
        ca::CATapMuteBehavior behaviour = ca::CATapMuteBehavior::mutedWhenTapped)
    {
        auto description = ca::CATapDescription::stereoMixdownOfProcesses(std::move(processes));
        description.setName("Tolvan " + bundleID);
        description.setPrivate(true);
        description.setMuteBehavior(behaviour);
        return description;
    }

    // Nothing (with the failing step in `error`) when a step is refused.
    static std::unique_ptr<TapChain> make(ca::AudioHardware& hw, ca::AudioObjectID process, const std::string& bundleID,
        const std::string& deviceUID, float gain, std::string& error)
    {
        return make(hw, mutedMixdown({process}, bundleID), bundleID, deviceUID, gain, error);
    }
    static std::unique_ptr<TapChain> make(ca::AudioHardware& hw, const ca::CATapDescription& description,
        const std::string& bundleID, const std::string& deviceUID, float gain, std::string& error)
    {
        std::unique_ptr<TapChain> chain(new TapChain(hw, gain));
        if (hw.createProcessTap(description, chain->tap) != ca::kAudioHardwareNoError) return error = "tap", nullptr;
        ca::AggregateDeviceDescription aggregate;
        aggregate.uid = "test.aggregate." + bundleID;
        aggregate.name = "Tolvan " + bundleID;
        aggregate.isPrivate = true;
        aggregate.master = deviceUID;
        aggregate.subdevices = {{deviceUID, true}};
        aggregate.taps = {{description.uuid(), true}};
        if (hw.createAggregateDevice(aggregate, chain->aggregate) != ca::kAudioHardwareNoError)
            return error = "aggregate", nullptr;
        TapChain* self = chain.get();
        const auto status = hw.createIOProcIDWithBlock(chain->proc, chain->aggregate, nullptr,
            [self](const ca::AudioTimeStamp& now, const ca::AudioBufferList& input, ca::AudioBufferList& output) {
                self->cycles.fetch_add(1);
                self->hostTimeValid.store((now.mFlags & ca::kAudioTimeStampHostTimeValid) != 0);
                const auto& in = input[0];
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
            });
        if (status != ca::kAudioHardwareNoError) return error = "IOProc", nullptr;
        if (hw.start(chain->aggregate, chain->proc) != ca::kAudioHardwareNoError) return error = "start", nullptr;
        return chain;
    }
    ~TapChain()
    {
        if (proc) {
            hw_.stop(aggregate, proc);
            hw_.destroyIOProcID(aggregate, proc);
        }
        if (aggregate != 0) hw_.destroyAggregateDevice(aggregate);
        if (tap != 0) hw_.destroyProcessTap(tap);
    }
    TapChain(const TapChain&) = delete;
    TapChain& operator=(const TapChain&) = delete;

    ca::AudioObjectID tap = 0;
    ca::AudioObjectID aggregate = 0;
    ca::AudioDeviceIOProcID proc;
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
