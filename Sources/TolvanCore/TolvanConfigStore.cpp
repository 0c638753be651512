#include "TolvanCore/TolvanConfigStore.hpp"

#include "KelmarCore/FileIO.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

namespace tolvan {
namespace {

namespace fs = std::filesystem;
using kelmar::FileIO::FileError;

// Longest file name the file system takes for one entry.
constexpr std::size_t maximumFileNameBytes = 255;
constexpr std::string_view rigExtension = ".tolvanrig";

fs::path homeFolder()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return "/";
}

void createFolderIgnoringFailure(const fs::path& path)
{
    std::error_code ignored;
    fs::create_directories(path, ignored);
}

} // namespace

// ---- folder ---------------------------------------------------------------

fs::path TolvanConfigStore::defaultBase()
{
    const fs::path base = homeFolder() / "Library" / "Application Support" / "Tolvan";
    createFolderIgnoringFailure(base);
    return base;
}

TolvanConfigStore::TolvanConfigStore(fs::path baseDir) : baseDir_(std::move(baseDir))
{
    createFolderIgnoringFailure(configsDir());
}

// ---- cross-process lock -----------------------------------------------------

TolvanConfigStore::ExclusiveLock::ExclusiveLock(const TolvanConfigStore& store)
{
    // The folder may have been removed since the store was made; the lock
    // file needs it.
    createFolderIgnoringFailure(store.baseDir());
    const fs::path path = store.lockURL();
    do {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        const int code = errno;
        throw FileError(fmt::format("cannot open \"{}\": {}", path.string(), std::strerror(code)), code);
    }
    int result;
    do {
        result = ::flock(fd_, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int code = errno;
        ::close(fd_);
        throw FileError(fmt::format("cannot lock \"{}\": {}", path.string(), std::strerror(code)), code);
    }
}

TolvanConfigStore::ExclusiveLock::~ExclusiveLock()
{
    // Closing the descriptor releases the lock as well; unlocking first makes
    // the release independent of any descriptor that may share it.
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
}

// ---- scene files --------------------------------------------------------------

fs::path TolvanConfigStore::configFileURL(const std::string& name) const
{
    if (name.empty()) throw SceneNameError("A scene needs a name.");
    if (name.find('\0') != std::string::npos) throw SceneNameError("A scene name cannot contain a NUL character.");
    // Covers "." and "..": a leading dot would also hide the file.
    if (name.front() == '.') throw SceneNameError("A scene name cannot begin with \".\".");
    std::string fileName = name;
    for (char& c : fileName)
        if (c == '/') c = '-';
    fileName += rigExtension;
    if (fileName.size() > maximumFileNameBytes) throw SceneNameError("The scene name is too long.");
    return configsDir() / fileName;
}

} // namespace tolvan
