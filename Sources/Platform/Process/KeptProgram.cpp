#include "Platform/Process/KeptProgram.hpp"

#include "Platform/Process/ChildProcess.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

namespace platform::process {

KeptProgram::KeptProgram(std::filesystem::path path) : path_(std::move(path))
{
    file_.reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat kept {};
    if (!file_.isOpen() || ::fstat(file_.get(), &kept) != 0)
        throw ProcessError("The program " + path_.string() + " cannot be kept open: " + std::strerror(errno));
    device_ = kept.st_dev;
    inode_ = kept.st_ino;
    launchPath_ = "/proc/self/fd/" + std::to_string(file_.get());
}

bool KeptProgram::replaced() const
{
    struct stat now {};
    if (::stat(path_.c_str(), &now) != 0) return true;
    return now.st_dev != device_ || now.st_ino != inode_;
}

} // namespace platform::process
