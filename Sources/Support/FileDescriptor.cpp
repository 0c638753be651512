#include "Support/FileDescriptor.hpp"

#include <cerrno>

#include <sys/resource.h>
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

} // namespace kelmar
