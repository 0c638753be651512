#include "Platform/Audio/StreamHolding.hpp"

namespace platform::audio {

StreamHolding::~StreamHolding() = default;

} // namespace platform::audio
