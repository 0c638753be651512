#pragma once

// The run of the service that holds its lock: one service runs per user,
// and the lock's file, in the runtime folder, names the process that holds
// it. A tap worker whose service ended without stopping it looks here for
// the next run, whose workers take its application over.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tolvan::ServiceRun {

// The lock's file in TolvanFolders::runtime().
inline constexpr const char* lockFileName = "service.lock";

// How many seconds ago the process that `lockFile` names started, when it is
// a run of `program` of this user's other than `ended` (the run that has
// gone); nothing when the file names no such process (none, or the one that
// has gone, whose line stays until the next run writes its own).
std::optional<double> secondsSinceAnotherStarted(
    const std::filesystem::path& lockFile, const std::filesystem::path& program, std::int32_t ended);

} // namespace tolvan::ServiceRun
