#pragma once

// The queue on which the audio interface runs what a caller registers.

#include <memory>

namespace platform::dispatch {
class SerialQueue;
}

namespace platform::audio {

// Queues are retained by the layer for as long as a registration uses them.
using DispatchQueue = std::shared_ptr<platform::dispatch::SerialQueue>;

} // namespace platform::audio
