#include "TolvanAppModel/AudioCaptureCheck.hpp"

#include "TolvanAppModel/ShellKeys.hpp"

#include "Platform/Audio/AudioHardware.hpp"

#include <thread>

namespace tolvan::AudioCaptureCheck {

namespace {
std::function<void()>& lookAgainSlot()
{
    static std::function<void()> lookAgain;
    return lookAgain;
}
} // namespace

void lookAgainWhenUnreachable(std::function<void()> lookAgain) { lookAgainSlot() = std::move(lookAgain); }

bool isGranted()
{
    if (platform::audio::AudioHardware::current()->captureAllowed()) return true;
    if (!lookAgainSlot()) return false;
    lookAgainSlot()();
    return platform::audio::AudioHardware::current()->captureAllowed();
}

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
