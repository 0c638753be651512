#include "Platform/PipeWire/AudioHardwareSelection.hpp"

#include "Platform/Audio/UnavailableHardware.hpp"

#include <cstdlib>

namespace platform::pipewire {

namespace ca = platform::audio;

AudioHardwareChoice selectAudioHardware(PipeWireHardware::Options options)
{
    const char* socket = std::getenv(ca::audioHostSocketVariable);
    if (socket != nullptr && *socket != '\0') {
        // Connected on first use, as before.
        return {std::string("audio: the simulated audio host at ") + socket};
    }
    if (auto pipewire = PipeWireHardware::connect(std::move(options))) {
        ca::AudioHardware::setCurrent(std::move(pipewire));
        return {"audio: PipeWire"};
    }
    ca::AudioHardware::setCurrent(std::make_shared<ca::UnavailableHardware>());
    return {std::string("audio: no audio system (") + ca::audioHostSocketVariable
            + " is not set and no PipeWire daemon answers)",
        true};
}

} // namespace platform::pipewire
