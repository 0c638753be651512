// A stand-in tap worker for the tests: processes one application's streams
// into a device with a fixed gain, says so by creating a file, and runs
// until it is killed. What its backend logs goes to standard error.
//
//   pipewire-test-tap-worker BUNDLE_ID DEVICE_UID GAIN READY_FILE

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

ca::ProcessID processWithBundle(ca::AudioHardware& hw, const std::string& bundleID)
{
    for (const auto process : hw.processes().value_or(std::vector<ca::ProcessID>{}))
        if (hw.processBundleID(process) == bundleID) return process;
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
    ca::ProcessID process = 0;
    for (int i = 0; i < 200 && (process = processWithBundle(*hw, bundleID)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (process == 0) return 1;

    ca::AudioHardware::ProcessingRequest request;
    request.application = bundleID;
    request.name = "Tolvan " + bundleID;
    request.processes = {process};
    request.device = device;
    request.cycle = [gain](const ca::AudioTimeStamp&, const ca::AudioBufferList& input, ca::AudioBufferList& output) {
        const auto& in = input[0];
        auto& out = output[0];
        if (in.mData == nullptr || out.mData == nullptr || in.mNumberChannels == 0) return;
        const std::size_t frames = in.mDataByteSize / sizeof(float) / in.mNumberChannels;
        for (std::size_t f = 0; f < frames; ++f)
            for (std::uint32_t c = 0; c < out.mNumberChannels; ++c)
                static_cast<float*>(out.mData)[f * out.mNumberChannels + c]
                    = static_cast<const float*>(in.mData)[f * in.mNumberChannels + std::min(c, in.mNumberChannels - 1)] * gain;
    };
    if (hw->startProcessing(request).failure != ca::AudioHardware::Processing::Failure::none) return 1;
    std::ofstream(argv[4]) << "ready\n";
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
