#include "TolvanAppModel/AudioCaptureCheck.hpp"

#include "TolvanAppModel/ShellKeys.hpp"

#include "Platform/Audio/AudioHardware.hpp"
#include "Platform/Audio/CATapDescription.hpp"
#include "Platform/Dispatch/SerialQueue.hpp"

#include "Support/UUID.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

namespace tolvan::AudioCaptureCheck {

using namespace platform::audio;

namespace {

CATapDescription probeTap()
{
    auto description = CATapDescription::stereoGlobalTapButExcludeProcesses({});
    description.setPrivate(true);
    return description;
}

} // namespace

bool isGranted()
{
    AudioObjectID tap = 0;
    if (AudioHardwareCreateProcessTap(probeTap(), tap) != kAudioHardwareNoError || tap == 0) return false;
    StreamFormat format;
    const OSStatus status = AudioObjectGetPropertyData(
        tap, {kAudioTapPropertyFormat, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain}, format);
    AudioHardwareDestroyProcessTap(tap);
    return status == kAudioHardwareNoError && format.channelsPerFrame != 0;
}

bool asksPermission() { return AudioHardware::current()->capabilities().asksCapturePermission; }

void primeNow(double runSeconds)
{
    AudioObjectID tap = 0;
    if (AudioHardwareCreateProcessTap(probeTap(), tap) != kAudioHardwareNoError || tap == 0) return;
    std::string uid;
    if (AudioObjectGetPropertyData(
            tap, {kAudioTapPropertyUID, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain}, uid)
            != kAudioHardwareNoError
        || uid.empty()) {
        AudioHardwareDestroyProcessTap(tap);
        return;
    }
    const nlohmann::json description{{"uid", "com.quorvanetlabs.tolvan.permprime." + kelmar::UUID::make()},
        {"private", 1}, {"tapautostart", 1}, {"taps", nlohmann::json::array({{{"uid", uid}}})}};
    AudioObjectID device = 0;
    if (AudioHardwareCreateAggregateDevice(description, device) != kAudioHardwareNoError || device == 0) {
        AudioHardwareDestroyProcessTap(tap);
        return;
    }
    auto queue = std::make_shared<platform::dispatch::SerialQueue>("com.quorvanetlabs.tolvan.permprime");
    AudioDeviceIOProcID proc;
    // Reads nothing and writes nothing: the device only has to run.
    if (AudioDeviceCreateIOProcIDWithBlock(proc, device, queue, [](auto&, auto&, auto&) {}) == kAudioHardwareNoError
        && proc.value != 0) {
        AudioDeviceStart(device, proc);
        std::this_thread::sleep_for(std::chrono::duration<double>(runSeconds));
        AudioDeviceStop(device, proc);
        AudioDeviceDestroyIOProcID(device, proc);
    }
    AudioHardwareDestroyAggregateDevice(device);
    AudioHardwareDestroyProcessTap(tap);
}

void prime(std::function<void()> completion, double runSeconds)
{
    std::thread([completion = std::move(completion), runSeconds] {
        primeNow(runSeconds);
        postToMain(completion);
    }).detach();
}

} // namespace tolvan::AudioCaptureCheck
