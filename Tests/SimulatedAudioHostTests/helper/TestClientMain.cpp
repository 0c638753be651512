// A client of the audio host in its own process, as a tap worker or the
// application would be. It finds the host through the environment only.
//   devices                 prints "default UID" and "device UID" lines
//   tap BUNDLE_ID GAIN      muted-when-tapped tap of the application, read
//                           through a private aggregate on the default output
//                           whose IOProc writes the tap's audio times GAIN
//   slow MILLISECONDS OUT   an IOProc on the default output that writes OUT and
//                           takes MILLISECONDS per cycle
//   listen                  prints "devices-changed" on every device-list change
// Long-running modes print "ready" and stop when standard input closes.

#include "Simulated/AudioHost/PropertyHardware.hpp"
#include "Simulated/AudioHost/RemoteHardware.hpp"
#include "Platform/Dispatch/SerialQueue.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include <unistd.h>

using namespace platform::audio;

namespace {

AudioObjectPropertyAddress global(AudioObjectPropertySelector s) { return {s, kAudioObjectPropertyScopeGlobal, 0}; }

void waitForEndOfInput()
{
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
}

void ready()
{
    std::printf("ready\n");
    std::fflush(stdout);
}

AudioObjectID defaultOutput()
{
    AudioObjectID out = 0;
    AudioObjectGetPropertyData(kAudioObjectSystemObject, global(kAudioHardwarePropertyDefaultOutputDevice), out);
    return out;
}

std::string uidOf(AudioObjectID device)
{
    std::string uid;
    AudioObjectGetPropertyData(device, global(kAudioDevicePropertyDeviceUID), uid);
    return uid;
}

int devices()
{
    std::vector<AudioObjectID> list;
    if (AudioObjectGetPropertyData(kAudioObjectSystemObject, global(kAudioHardwarePropertyDevices), list) != 0) return 3;
    std::printf("default %s\n", uidOf(defaultOutput()).c_str());
    for (auto d : list) std::printf("device %s\n", uidOf(d).c_str());
    return 0;
}

int tap(const std::string& bundleID, float gain)
{
    std::vector<AudioObjectID> processes, members;
    AudioObjectGetPropertyData(kAudioObjectSystemObject, global(kAudioHardwarePropertyProcessObjectList), processes);
    for (auto p : processes) {
        std::string b;
        if (AudioObjectGetPropertyData(p, global(kAudioProcessPropertyBundleID), b) == 0 && b == bundleID) members.push_back(p);
    }
    auto description = CATapDescription::stereoMixdownOfProcesses(members);
    description.setName("Tolvan " + bundleID);
    description.setPrivate(true);
    description.setMuteBehavior(CATapMuteBehavior::mutedWhenTapped);
    AudioObjectID tapID = 0, aggregate = 0;
    if (AudioHardwareCreateProcessTap(description, tapID) != 0) return 4;
    const std::string target = uidOf(defaultOutput());
    nlohmann::json dictionary = {{"uid", "com.quorvanetlabs.tolvan.agg." + bundleID + "." + description.uuid()},
        {"name", "Tolvan " + bundleID}, {"private", true}, {"master", target},
        {"subdevices", nlohmann::json::array({{{"uid", target}, {"drift", true}}})},
        {"taps", nlohmann::json::array({{{"uid", description.uuid()}, {"drift", true}}})}};
    if (AudioHardwareCreateAggregateDevice(dictionary, aggregate) != 0) return 5;
    auto queue = std::make_shared<platform::dispatch::SerialQueue>("tolvan.taps.capture");
    AudioDeviceIOProcID proc;
    const OSStatus created = AudioDeviceCreateIOProcIDWithBlock(proc, aggregate, queue,
        [gain](const AudioTimeStamp&, const AudioBufferList& input, AudioBufferList& output) {
            if (input.mNumberBuffers == 0 || output.mNumberBuffers == 0) return;
            const AudioBuffer& in = input[input.mNumberBuffers - 1];
            AudioBuffer& out = output[0];
            if (in.mData == nullptr || out.mData == nullptr) return;
            const std::uint32_t ic = std::max(in.mNumberChannels, 1u), oc = std::max(out.mNumberChannels, 1u);
            const std::uint32_t frames = std::min(in.mDataByteSize / 4 / ic, out.mDataByteSize / 4 / oc);
            const auto* src = static_cast<const float*>(in.mData);
            auto* dst = static_cast<float*>(out.mData);
            for (std::uint32_t f = 0; f < frames; ++f)
                for (std::uint32_t c = 0; c < std::min(oc, 2u); ++c) dst[f * oc + c] = src[f * ic + std::min(c, ic - 1)] * gain;
        });
    if (created != 0 || AudioDeviceStart(aggregate, proc) != 0) return 6;
    ready();
    waitForEndOfInput();
    AudioDeviceStop(aggregate, proc);
    AudioDeviceDestroyIOProcID(aggregate, proc);
    AudioHardwareDestroyAggregateDevice(aggregate);
    AudioHardwareDestroyProcessTap(tapID);
    return 0;
}

int slow(int milliseconds, float value)
{
    auto queue = std::make_shared<platform::dispatch::SerialQueue>("test.slow");
    AudioDeviceIOProcID proc;
    const AudioObjectID device = defaultOutput();
    const OSStatus created = AudioDeviceCreateIOProcIDWithBlock(proc, device, queue,
        [milliseconds, value](const AudioTimeStamp&, const AudioBufferList&, AudioBufferList& output) {
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
            for (auto& b : output) {
                auto* data = static_cast<float*>(b.mData);
                for (std::uint32_t i = 0; i < b.mDataByteSize / 4; ++i) data[i] = value;
            }
        });
    if (created != 0 || AudioDeviceStart(device, proc) != 0) return 6;
    ready();
    waitForEndOfInput();
    return 0;
}

int listen()
{
    auto queue = std::make_shared<platform::dispatch::SerialQueue>("test.listen");
    AudioObjectPropertyListenerBlock block([](auto) {
        std::printf("devices-changed\n");
        std::fflush(stdout);
    });
    if (AudioObjectAddPropertyListenerBlock(kAudioObjectSystemObject, global(kAudioHardwarePropertyDevices), queue, block) != 0)
        return 6;
    ready();
    waitForEndOfInput();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    // The host its parent test names, as every program on the simulated
    // host reaches it.
    if (const char* socket = std::getenv(platform::audio::audioHostSocketVariable); socket && *socket) {
        try {
            platform::audio::setCurrentPropertyHardware(platform::audio::RemoteHardware::connect(socket));
        } catch (const std::exception&) {
            // Every call then fails as "not running", as without a host.
        }
    }
    if (mode == "devices") return devices();
    if (mode == "tap" && argc > 3) return tap(argv[2], std::strtof(argv[3], nullptr));
    if (mode == "slow" && argc > 3) return slow(std::atoi(argv[2]), std::strtof(argv[3], nullptr));
    if (mode == "listen") return listen();
    std::fprintf(stderr, "usage: coreaudio-test-client devices | tap BUNDLE_ID GAIN | slow MS VALUE | listen\n");
    return 2;
}
