#include "Platform/Audio/AudioHardware.hpp"

namespace platform::audio {

AudioHardware::~AudioHardware() = default;

} // namespace platform::audio
