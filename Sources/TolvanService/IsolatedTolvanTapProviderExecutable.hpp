#pragma once

// Which program the isolated tap provider starts as a tap worker: the worker
// program beside the service's, or one the environment names when only this
// user (or the system) could have put it there. It keeps no state but the
// one warning it has given.

#include <filesystem>
#include <optional>
#include <string>

namespace tolvan {

class IsolatedTolvanTapProviderExecutable final {
public:
    // The environment variable that names the worker executable.
    static constexpr const char* variable = "TOLVAN_TAP_WORKER_EXECUTABLE";
    // The worker program, installed (and built) beside the service's.
    static constexpr const char* programName = "tolvan-tap-worker";

    // The worker executable: the worker program beside this one
    // (`besideThisProgram`), or $TOLVAN_TAP_WORKER_EXECUTABLE when it names
    // a program that only this user (or the system) could have put there:
    // an absolute path to a regular file owned by this user or root,
    // writable by neither group nor others. Any other value is logged and
    // ignored. Never searched for along PATH.
    static std::filesystem::path chosen();
    // `programName` in the folder this process's program lies in; empty
    // when the system does not say where that is.
    static std::filesystem::path besideThisProgram();
    // Why `path` may not be run as the worker; none when it may.
    static std::optional<std::string> unsafe(const std::filesystem::path& path);
};

} // namespace tolvan
