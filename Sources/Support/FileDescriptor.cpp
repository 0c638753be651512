#include "Support/FileDescriptor.hpp"

#include <unistd.h>

namespace kelmar {

void FileDescriptor::reset(int fd) noexcept
{
    // close() is not retried after EINTR: on Linux the descriptor is
    // released either way, and a second close could hit one reused since.
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

} // namespace kelmar
