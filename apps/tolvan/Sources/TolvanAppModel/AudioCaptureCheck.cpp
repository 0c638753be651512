#include "TolvanAppModel/AudioCaptureCheck.hpp"

#include "TolvanAppModel/ShellKeys.hpp"

#include "Platform/Audio/AudioHardware.hpp"

#include <thread>

namespace tolvan::AudioCaptureCheck {

bool isGranted() { return platform::audio::AudioHardware::current()->captureAllowed(); }

bool asksPermission() { return platform::audio::AudioHardware::current()->capabilities().asksCapturePermission; }

void primeNow(double runSeconds) { platform::audio::AudioHardware::current()->askCapturePermission(runSeconds); }

void prime(std::function<void()> completion, double runSeconds)
{
    std::thread([completion = std::move(completion), runSeconds] {
        primeNow(runSeconds);
        postToMain(completion);
    }).detach();
}

} // namespace tolvan::AudioCaptureCheck
