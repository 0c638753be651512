#pragma once

// What the mirror's collaborators and the holds share: how a paused link of
// ours is timed (see LinkWatches), and the clock they time by.

#include <spa/utils/defs.h>

#include <cstdint>

#include <time.h>

namespace platform::pipewire {

// How long a link of ours stays paused before it is taken as stalled (see LinkWatches::stalled).
inline constexpr std::uint64_t stallGraceNs = SPA_NSEC_PER_SEC;
// How long a stream quieted as another tool's move of it is heard waits for
// the session manager to answer that move (see QuietStreams::quietForMove).
inline constexpr std::uint64_t moveAnswerWaitNs = SPA_NSEC_PER_SEC;

inline std::uint64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * SPA_NSEC_PER_SEC + static_cast<std::uint64_t>(now.tv_nsec);
}

} // namespace platform::pipewire
