#include "Support/UserFolders.hpp"

#include "Support/FileIO.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelmar::UserFolders {

namespace {

// An XDG variable's folder: only an absolute path counts.
std::filesystem::path absoluteVariable(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return {};
    return value;
}

std::filesystem::path underHome(const char* variable, const std::filesystem::path& relative)
{
    if (auto fromEnvironment = absoluteVariable(variable); !fromEnvironment.empty()) return fromEnvironment;
    // Without any home the folder starts at the root rather than at whatever
    // folder the process runs in: writes there fail visibly instead of
    // scattering files over working folders.
    const auto base = home();
    return (base.empty() ? std::filesystem::path("/") : base) / relative;
}

} // namespace

std::filesystem::path home()
{
    if (const char* fromEnvironment = std::getenv("HOME"); fromEnvironment != nullptr && *fromEnvironment != '\0')
        return fromEnvironment;
    if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return {};
}

std::filesystem::path applicationSupport()
{
    const auto base = home();
    if (base.empty()) return {};
    return base / "Library" / "Application Support";
}

std::filesystem::path configuration() { return underHome("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path state() { return underHome("XDG_STATE_HOME", std::filesystem::path(".local") / "state"); }

std::filesystem::path data() { return underHome("XDG_DATA_HOME", std::filesystem::path(".local") / "share"); }

std::filesystem::path cache() { return underHome("XDG_CACHE_HOME", ".cache"); }

std::filesystem::path runtime() { return absoluteVariable("XDG_RUNTIME_DIR"); }

void preparePrivateFolder(const std::filesystem::path& folder)
{
    std::error_code ignored;
    std::filesystem::create_directories(folder.parent_path(), ignored);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw FileIO::FileError("cannot create " + folder.string() + ": " + std::strerror(errno), errno);
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        throw FileIO::FileError("cannot inspect " + folder.string() + ": " + std::strerror(errno), errno);
    if (!S_ISDIR(info.st_mode)) throw FileIO::FileError(folder.string() + " is not a folder", ENOTDIR);
    if (info.st_uid != ::geteuid())
        throw FileIO::FileError(folder.string() + " belongs to another user; remove it", EPERM);
    if ((info.st_mode & 077) != 0) throw FileIO::FileError(folder.string() + " is open to other users", EPERM);
}

} // namespace kelmar::UserFolders
