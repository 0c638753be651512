#include "Support/FileIO.hpp"

#include "Support/DescriptorIO.hpp"
#include "Support/FileDescriptor.hpp"
#include "Support/JSONCoding.hpp"
#include "Support/UUID.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

namespace kelmar::FileIO {
namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int code)
{
    throw FileError(fmt::format("{} \"{}\": {}", what, path.string(), std::strerror(code)), code);
}

void syncDirectory(const std::filesystem::path& dir)
{
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Writes all of `contents` and flushes it to disk; 0, or the errno of the
// failure.
int writeAndFlush(int fd, std::string_view contents)
{
    if (const int code = DescriptorIO::writeAll(fd, contents)) return code;
    return ::fsync(fd) == 0 ? 0 : errno;
}

std::filesystem::path hiddenTemporary(const std::filesystem::path& path)
{
    const auto dir = path.parent_path();
    return (dir.empty() ? std::filesystem::path(".") : dir) /
           fmt::format(".{}.{}.tmp", path.filename().string(), UUID::make());
}

// Writes through a file that has no name until it is complete and flushed,
// so that a process killed while writing leaves nothing behind. When `path`
// is absent the finished file takes that name in one step; otherwise it is
// given a hidden temporary name only for the instant before the rename.
// False when the file system cannot make or name such a file (the caller
// then writes through a named temporary); throws when writing fails.
bool writeThroughUnnamedFile(const std::filesystem::path& path, std::string_view contents, unsigned mode)
{
#ifdef O_TMPFILE
    const auto dir = path.parent_path();
    FileDescriptor fd(::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (fd.get() < 0) return false;
    if (const int code = writeAndFlush(fd.get(), contents)) fail("cannot write", path, code);
    const std::string self = fmt::format("/proc/self/fd/{}", fd.get());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        syncDirectory(dir);
        return true;
    }
    if (errno != EEXIST) return false;
    const auto temp = hiddenTemporary(path);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        fail("cannot replace", path, code);
    }
    syncDirectory(dir);
    return true;
#else
    (void)path;
    (void)contents;
    (void)mode;
    return false;
#endif
}

} // namespace

bool FileError::isNotFound() const noexcept { return code_ == ENOENT; }

std::string readFile(const std::filesystem::path& path, std::size_t maximumBytes)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) fail("cannot open", path, errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) fail("cannot read", path, errno);
    if (!S_ISREG(info.st_mode))
        throw FileError(fmt::format("cannot read \"{}\": not a regular file", path.string()), EINVAL);
    if (static_cast<std::uintmax_t>(info.st_size) > maximumBytes) fail("cannot read", path, EFBIG);
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = DescriptorIO::readSome(fd.get(), buffer, sizeof buffer);
        if (n < 0) fail("cannot read", path, errno);
        if (n == 0) break;
        // The file may grow while it is read.
        if (static_cast<std::size_t>(n) > maximumBytes - out.size()) fail("cannot read", path, EFBIG);
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

void writeAtomically(const std::filesystem::path& path, std::string_view contents, unsigned mode)
{
    if (writeThroughUnnamedFile(path, contents, mode)) return;

    const auto dir = path.parent_path();
    const auto temp = hiddenTemporary(path);
    {
        // Failures name the file being written, not the temporary's fresh
        // name, so the same failure reads the same at every attempt.
        FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (fd.get() < 0) fail("cannot create a temporary file for", path, errno);
        if (const int code = writeAndFlush(fd.get(), contents)) {
            ::unlink(temp.c_str());
            fail("cannot write", path, code);
        }
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        fail("cannot replace", path, code);
    }
    syncDirectory(dir);
}

void writeJSON(const std::filesystem::path& path, const nlohmann::json& value, unsigned mode)
{
    std::string text = json::dumpPretty(value);
    text += '\n';
    writeAtomically(path, text, mode);
}

void replaceItem(const std::filesystem::path& original, const std::filesystem::path& replacement)
{
    if (::rename(replacement.c_str(), original.c_str()) != 0) fail("cannot replace", original, errno);
    syncDirectory(original.parent_path());
}

void moveItem(const std::filesystem::path& from, const std::filesystem::path& to)
{
#ifdef SYS_renameat2
    constexpr unsigned renameNoReplace = 1; // RENAME_NOREPLACE
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), renameNoReplace) == 0) return;
    if (errno != EINVAL && errno != ENOSYS) fail("cannot move", from, errno);
#endif
    // File systems without renameat2: a hard link fails when the name is
    // taken, then the old name goes.
    if (::link(from.c_str(), to.c_str()) != 0) fail("cannot move", from, errno);
    if (::unlink(from.c_str()) != 0) {
        const int code = errno;
        ::unlink(to.c_str());
        fail("cannot move", from, code);
    }
}

void createDirectories(const std::filesystem::path& path)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) fail("cannot create folder", path, ec.value());
}

} // namespace kelmar::FileIO
