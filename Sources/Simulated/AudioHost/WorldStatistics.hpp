#pragma once

#include <cstdint>

namespace platform::audio {

// What the world's audio cycle has done so far.
struct WorldStatistics {
    std::uint64_t cycles = 0;
    std::uint64_t ioCycles = 0;
    std::uint64_t missedDeadlines = 0;
};

} // namespace platform::audio
