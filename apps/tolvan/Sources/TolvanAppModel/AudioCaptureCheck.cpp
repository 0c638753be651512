#include "TolvanAppModel/AudioCaptureCheck.hpp"

#include "TolvanAppModel/ShellKeys.hpp"

#include "Platform/Audio/AudioHardware.hpp"
#include "Platform/Audio/UnavailableHardware.hpp"

#include <mutex>

#include <thread>

namespace tolvan::AudioCaptureCheck {

namespace {

using LookAgain = std::function<std::shared_ptr<platform::audio::AudioHardware>()>;

// Set by the application's main (and read from the probe's thread).
struct Slots {
    std::mutex lock;
    std::shared_ptr<platform::audio::AudioHardware> hardware = std::make_shared<platform::audio::UnavailableHardware>();
    LookAgain lookAgain;
};

Slots& slots()
{
    static Slots s;
    return s;
}

std::shared_ptr<platform::audio::AudioHardware> hardware()
{
    std::lock_guard guard(slots().lock);
    return slots().hardware;
}

} // namespace

void useAudioSystem(std::shared_ptr<platform::audio::AudioHardware> hardware)
{
    if (!hardware) hardware = std::make_shared<platform::audio::UnavailableHardware>();
    std::lock_guard guard(slots().lock);
    slots().hardware = std::move(hardware);
}

void lookAgainWhenUnreachable(LookAgain lookAgain)
{
    std::lock_guard guard(slots().lock);
    slots().lookAgain = std::move(lookAgain);
}

bool isGranted()
{
    if (hardware()->captureAllowed()) return true;
    LookAgain lookAgain;
    {
        std::lock_guard guard(slots().lock);
        lookAgain = slots().lookAgain;
    }
    if (!lookAgain) return false;
    if (auto found = lookAgain()) useAudioSystem(std::move(found));
    return hardware()->captureAllowed();
}

bool asksPermission() { return hardware()->capabilities().asksCapturePermission; }

void primeNow(double runSeconds) { hardware()->askCapturePermission(runSeconds); }

void prime(std::function<void()> completion, double runSeconds)
{
    std::thread([completion = std::move(completion), runSeconds] {
        primeNow(runSeconds);
        postToMain(completion);
    }).detach();
}

} // namespace tolvan::AudioCaptureCheck
