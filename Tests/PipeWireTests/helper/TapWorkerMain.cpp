// A stand-in tap worker for the tests: processes one application's streams
// into a device with a fixed gain, says so by creating a file, and runs
// until it is killed. What its backend logs goes to standard error. The
// hold sinks it sends the streams to are those the record named by
// TOLVAN_TEST_HOLD_RECORD names, which the test's keeper writes.
//
//   pipewire-test-tap-worker BUNDLE_ID DEVICE_UID GAIN READY_FILE

#include "Platform/PipeWire/PipeWireBackend.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace audio = platform::audio;
namespace pw = platform::pipewire;

namespace {

audio::ProcessID processWithBundle(audio::AudioHardware& hw, const std::string& bundleID)
{
    for (const auto process : hw.processes().value_or(std::vector<audio::ProcessID>{}))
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
    pw::PipeWireOptions options;
    options.log = [](const std::string& line) { std::cerr << line << std::endl; };
    if (const char* record = std::getenv("TOLVAN_TEST_HOLD_RECORD")) options.holdRecord = record;
    auto hw = pw::PipeWireBackend::connect(options).audio;
    if (!hw) return 1;
    audio::ProcessID process = 0;
    for (int i = 0; i < 200 && (process = processWithBundle(*hw, bundleID)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (process == 0) return 1;

    audio::AudioHardware::ProcessingRequest request;
    request.application = bundleID;
    request.name = "Tolvan " + bundleID;
    request.processes = {process};
    request.device = device;
    request.cycle = [gain](const audio::AudioCycle& cycle) {
        for (std::size_t c = 0; c < cycle.output.size(); ++c) {
            if (cycle.input.empty()) {
                std::fill_n(cycle.output[c], cycle.frames, 0.0f);
                continue;
            }
            const float* from = cycle.input[std::min(c, cycle.input.size() - 1)];
            for (std::uint32_t f = 0; f < cycle.frames; ++f) cycle.output[c][f] = from[f] * gain;
        }
    };
    if (hw->startProcessing(request).failure != audio::AudioHardware::Processing::Failure::none) return 1;
    std::ofstream(argv[4]) << "ready\n";
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
