#include "Platform/Launchd/Paths.hpp"

#include "Platform/Launchd/LaunchdError.hpp"

#include "Support/UserFolders.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace platform::launchd {

namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::string{} : std::string(value);
}

} // namespace

std::filesystem::path controlSocketPath()
{
    if (auto explicitPath = environment("TOLVAN_LAUNCHD_SOCKET"); !explicitPath.empty()) return explicitPath;
    if (auto runtime = environment("XDG_RUNTIME_DIR"); !runtime.empty())
        return std::filesystem::path(runtime) / "tolvan-launchd" / "control.sock";
    return std::filesystem::path("/tmp") / ("tolvan-launchd-" + std::to_string(::getuid())) / "control.sock";
}

std::filesystem::path disabledLabelsPath()
{
    if (auto explicitPath = environment("TOLVAN_LAUNCHD_STATE"); !explicitPath.empty()) return explicitPath;
    std::filesystem::path state = environment("XDG_STATE_HOME");
    if (state.empty()) state = kelmar::UserFolders::home() / ".local" / "state";
    return state / "tolvan-launchd" / "disabled.json";
}

void preparePrivateFolder(const std::filesystem::path& folder)
{
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw LaunchdError("cannot create " + folder.string() + ": " + std::strerror(errno));
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        throw LaunchdError("cannot inspect " + folder.string() + ": " + std::strerror(errno));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        throw LaunchdError(folder.string() + " is not a folder of this user");
    if ((info.st_mode & 077) != 0)
        throw LaunchdError(folder.string() + " is open to other users");
}

} // namespace platform::launchd
