// A stand-in tap worker for the tests: taps one application's process
// through a private aggregate on a device with a fixed gain, says so by
// creating a file, and runs until it is killed. What its backend logs goes
// to standard error.
//
//   pipewire-test-tap-worker BUNDLE_ID DEVICE_UID GAIN READY_FILE

#include "Platform/Audio/CATapDescription.hpp"
#include "Platform/PipeWire/PipeWireHardware.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace ca = platform::audio;
namespace pw = platform::pipewire;

namespace {

ca::AudioObjectID processWithBundle(ca::AudioHardware& hw, const std::string& bundleID)
{
    ca::PropertyValue list;
    if (hw.getProperty(ca::kAudioObjectSystemObject, {ca::kAudioHardwarePropertyProcessObjectList}, nullptr, list) != 0)
        return 0;
    for (const auto process : std::get<std::vector<ca::AudioObjectID>>(list)) {
        ca::PropertyValue bundle;
        if (hw.getProperty(process, {ca::kAudioProcessPropertyBundleID}, nullptr, bundle) == 0
            && std::get<std::string>(bundle) == bundleID)
            return process;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::cerr << "usage: pipewire-test-tap-worker BUNDLE_ID DEVICE_UID GAIN READY_FILE\n";
        return 2;
    }
    const std::string bundleID = argv[1], device = argv[2];
    const float gain = std::strtof(argv[3], nullptr);
    pw::PipeWireHardware::Options options;
    options.log = [](const std::string& line) { std::cerr << line << std::endl; };
    auto hw = pw::PipeWireHardware::connect(options);
    if (!hw) return 1;
    ca::AudioObjectID process = 0;
    for (int i = 0; i < 200 && (process = processWithBundle(*hw, bundleID)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (process == 0) return 1;

    auto description = ca::CATapDescription::stereoMixdownOfProcesses({process});
    description.setName("Tolvan " + bundleID);
    description.setMuteBehavior(ca::CATapMuteBehavior::mutedWhenTapped);
    ca::AudioObjectID tap = 0, aggregate = 0;
    if (hw->createProcessTap(description, tap) != 0) return 1;
    ca::AggregateDeviceDescription dictionary;
    dictionary.uid = "test.worker." + bundleID;
    dictionary.isPrivate = true;
    dictionary.subdevices = {{device, true}};
    dictionary.taps = {{description.uuid(), true}};
    if (hw->createAggregateDevice(dictionary, aggregate) != 0) return 1;
    ca::AudioDeviceIOProcID proc;
    hw->createIOProcIDWithBlock(proc, aggregate, nullptr,
        [gain](const ca::AudioTimeStamp&, const ca::AudioBufferList& input, ca::AudioBufferList& output) {
            const auto& in = input[0];
            auto& out = output[0];
            if (in.mData == nullptr || out.mData == nullptr || in.mNumberChannels == 0) return;
            const std::size_t frames = in.mDataByteSize / sizeof(float) / in.mNumberChannels;
            for (std::size_t f = 0; f < frames; ++f)
                for (std::uint32_t c = 0; c < out.mNumberChannels; ++c)
                    static_cast<float*>(out.mData)[f * out.mNumberChannels + c]
                        = static_cast<const float*>(in.mData)[f * in.mNumberChannels + std::min(c, in.mNumberChannels - 1)] * gain;
        });
    if (hw->start(aggregate, proc) != 0) return 1;
    std::ofstream(argv[4]) << "ready\n";
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
