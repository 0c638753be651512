#pragma once

#include <string_view>

namespace tolvan {

// Music-production applications stay on their direct, low-latency path and
// are touched only by the soft master.
struct LatencySensitiveAppPolicy {
    // True when the lower-cased identifier contains one of the known
    // music-production substrings. Pure; callable from any thread.
    static bool prefersDirectSoftMaster(std::string_view bundleID);
};

} // namespace tolvan
