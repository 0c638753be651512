#pragma once

#include <cstdint>

namespace tolvan {

// What of an output device matters to audio routing: the device object, its
// nominal rate, its output channel count and whether it is alive. A change in
// any of them means the taps that play to it need rebuilding.
struct OutputRouteSignature {
    std::uint32_t objectID = 0;
    double sampleRate = 0; // Hz; compared as a double
    std::int64_t channels = 0;
    bool alive = false;

    bool operator==(const OutputRouteSignature&) const = default;
};

} // namespace tolvan
