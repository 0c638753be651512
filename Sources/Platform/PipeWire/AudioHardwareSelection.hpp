#pragma once

// Which audio system a program of ours talks to: the simulated audio host
// when TOLVAN_AUDIO_HOST_SOCKET names one, else the user's PipeWire when it
// answers, else none (every call then fails as "not running").

#include "Platform/PipeWire/PipeWireHardware.hpp"

#include <string>

namespace platform::pipewire {

// Installs the chosen backend for the whole process and answers a line for
// the log that names it.
std::string selectAudioHardware(PipeWireHardware::Options options);

} // namespace platform::pipewire
