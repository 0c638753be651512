#pragma once

// The run of the service that holds its lock: one service runs per user,
// and the lock's file, in the runtime folder, names the process that holds
// it. A tap worker whose service ended without stopping it looks here for
// the next run, whose workers take its application over, and so does the
// application while the service does not answer.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tolvan::ServiceRun {

// The lock's file in TolvanFolders::runtime().
inline constexpr const char* lockFileName = "service.lock";

// How long a tap worker whose service ended unasked (a restart, an
// upgrade, a crash) plays its application on as set, waiting for the next
// run's tap to take over, before it lets it go: counted from the end, and
// again from the start of a next run that has begun by then.
inline constexpr double successionSeconds = 8.0;

// A run of the service as the lock's file names it.
struct NamedRun {
    std::int32_t pid = 0;
    std::filesystem::path program;
    double secondsSinceStarted = 0;
};

// The process `lockFile` names while it runs, one of this user's; nothing
// when the file names none. The file is only read, never locked: a lock
// taken to look would make a run that starts at that moment think another
// holds it.
std::optional<NamedRun> namedRun(const std::filesystem::path& lockFile);

// How many seconds ago the process that `lockFile` names started, when it is
// a run of `program` of this user's other than `ended` (the run that has
// gone); nothing when the file names no such process (none, or the one that
// has gone, whose line stays until the next run writes its own).
std::optional<double> secondsSinceAnotherStarted(
    const std::filesystem::path& lockFile, const std::filesystem::path& program, std::int32_t ended);

} // namespace tolvan::ServiceRun
