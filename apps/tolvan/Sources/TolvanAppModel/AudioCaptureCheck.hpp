#pragma once

// The system-audio recording permission: a quick test, and the probe that
// raises the prompt by running a private tap inside a private aggregate
// device for a moment. Neither keeps anything nor reports an error.

#include <functional>
#include <memory>

namespace platform::audio {
class AudioHardware;
}

namespace tolvan::AudioCaptureCheck {

// The audio system the checks ask: the one the application's `main` chose.
// Until one is given, none answers.
void useAudioSystem(std::shared_ptr<platform::audio::AudioHardware> hardware);

// A private stereo global tap can be made and reports channels. Where it
// cannot, the audio system is looked for again first (see
// lookAgainWhenUnreachable).
bool isGranted();

// How to look for the audio system again: an application started before it
// (a login session whose daemon starts late) finds it once it answers.
// `lookAgain` answers the audio system it found, or nothing.
void lookAgainWhenUnreachable(std::function<std::shared_ptr<platform::audio::AudioHardware>()> lookAgain);

// The audio system asks the user before a tap hears other applications;
// where it does not, a tap that cannot be made means the audio system does
// not answer, and there is nothing to allow.
bool asksPermission();

// On a background thread: tap, aggregate device, a procedure that does
// nothing run for `runSeconds`, then everything undone in reverse order;
// `completion` runs on the main thread in every case.
void prime(std::function<void()> completion, double runSeconds = 1.5);

// The probe's body, synchronous on the caller's thread (what `prime` runs).
void primeNow(double runSeconds);

} // namespace tolvan::AudioCaptureCheck
