// Which program the isolated tap provider starts as a tap worker (see the
// header).

#include "TolvanService/IsolatedTolvanTapProviderExecutable.hpp"

#include "TolvanCore/Log.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace tolvan {

std::optional<std::string> IsolatedTolvanTapProviderExecutable::unsafe(const std::filesystem::path& path)
{
    if (!path.is_absolute()) return "not an absolute path";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::string("cannot be read: ") + std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return "owned by another user";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by group or others";
    return std::nullopt;
}

std::filesystem::path IsolatedTolvanTapProviderExecutable::besideThisProgram()
{
    // The folder this program runs from, whatever path it was started by
    // (a program replaced while it runs still names its folder).
    std::error_code error;
    const std::filesystem::path own = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !own.is_absolute()) return {};
    return own.parent_path() / programName;
}

std::filesystem::path IsolatedTolvanTapProviderExecutable::chosen()
{
    const std::filesystem::path own = besideThisProgram();
    const char* fromEnvironment = std::getenv(variable);
    if (fromEnvironment == nullptr || *fromEnvironment == '\0') return own;
    const std::filesystem::path named = fromEnvironment;
    const auto why = unsafe(named);
    if (!why) return named;
    // Said once per value: taps are created often.
    static std::mutex reportedLock;
    static std::string reported;
    std::lock_guard guard(reportedLock);
    if (reported != named.native()) {
        reported = named.native();
        Log::info(std::string("tolvan: ignoring ") + variable + "=" + named.string() + " (" + *why
                  + "); tap workers run " + own.string());
    }
    return own;
}

} // namespace tolvan
