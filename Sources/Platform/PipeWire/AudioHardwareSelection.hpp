#pragma once

// Which audio system a program of ours talks to: the simulated audio host
// when TOLVAN_AUDIO_HOST_SOCKET names one, else the user's PipeWire when it
// answers, else none (every call then fails as "not running").

#include "Platform/PipeWire/PipeWireHardware.hpp"

#include <string>

namespace platform::pipewire {

struct AudioHardwareChoice {
    std::string logLine; // names the choice ("audio: PipeWire")
    bool none = false;   // no audio system answers
};

// Installs the chosen backend for the whole process.
AudioHardwareChoice selectAudioHardware(PipeWireHardware::Options options);

} // namespace platform::pipewire
