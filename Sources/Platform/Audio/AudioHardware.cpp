#include "Platform/Audio/AudioHardware.hpp"

namespace platform::audio {

AudioHardware::~AudioHardware() = default;

std::optional<AudioHardware::OutputMoves> AudioHardware::processOutputMoves()
{
    const auto listed = processes();
    if (!listed) return std::nullopt;
    OutputMoves moves;
    for (const ProcessID process : *listed) {
        if (processOutputMovedAway(process).value_or(false)) moves.movedAway.insert(process);
        if (processOutputSentElsewhere(process).value_or(false)) moves.sentElsewhere.insert(process);
    }
    return moves;
}

} // namespace platform::audio
