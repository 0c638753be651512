#include "Support/FileDescriptor.hpp"

#include <cerrno>
#include <limits>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kelmar {

void FileDescriptor::reset(int fd) noexcept
{
    // close() is not retried after EINTR: on Linux the descriptor is
    // released either way, and a second close could hit one reused since.
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

OpenFileLimit raiseOpenFileLimit() noexcept
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return {0, 0, errno};
    OpenFileLimit result{limit.rlim_cur, limit.rlim_cur, 0};
    if (limit.rlim_cur >= limit.rlim_max) return result;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        result.error = errno;
        return result;
    }
    result.after = limit.rlim_max;
    return result;
}

OpenFileLimits openFileLimits() noexcept
{
    rlimit limit{};
    // Unreadable, which cannot happen for one's own process: the usual soft limit.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return {1024, 1024};
    const auto value = [](rlim_t v) {
        return v == RLIM_INFINITY ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(v);
    };
    return {value(limit.rlim_cur), value(limit.rlim_max)};
}

std::optional<std::size_t> openDescriptorCount() noexcept
{
    // Since Linux 6.2 the folder's size is the count, read from the
    // descriptor table's bitmap; walking the folder instead looks up every
    // entry, which costs a connection to the control server tens of
    // microseconds once the service holds a few hundred descriptors for its
    // tap workers. An older kernel gives the folder no size.
    struct stat folderStatus {};
    if (::stat("/proc/self/fd", &folderStatus) == 0 && folderStatus.st_size > 0)
        return static_cast<std::size_t>(folderStatus.st_size);
    const int folder = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        // Not even one left to count with: every descriptor the limit allows is taken.
        if (errno == EMFILE || errno == ENFILE) return static_cast<std::size_t>(openFileLimits().soft);
        return std::nullopt;
    }
    // getdents64 rather than readdir: no allocation, and this may run often.
    alignas(dirent64) char buffer[16384];
    std::size_t count = 0;
    for (;;) {
        const long got = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer);
        if (got < 0) {
            ::close(folder);
            return std::nullopt;
        }
        if (got == 0) break;
        for (long offset = 0; offset < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
            if (entry->d_name[0] != '.') ++count;
            offset += entry->d_reclen;
        }
    }
    ::close(folder);
    // The folder's own descriptor is not one the process keeps.
    return count - 1;
}

} // namespace kelmar
